// The input list and the module headers.

#include "link/input_files.h"

#include "util/records.h"

InputFile* append_input_file(InputFile*& list, const std::string& name, int kind) {
    InputFile* entry = new_record<InputFile>();
    entry->name = name;
    entry->kind = kind;
    InputFile** tail = &list;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = entry;
    return entry;
}
