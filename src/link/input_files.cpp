// The input list and the module headers.

#include "link/input_files.h"

#include "util/records.h"

InputFile* append_input_file_at(InputFile**& tail, const std::string& name, int kind) {
    InputFile* entry = new_record<InputFile>();
    entry->name = name;
    entry->kind = kind;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = entry;
    // A caller that keeps tail appends its next entry without walking the list again.
    tail = &entry->next;
    return entry;
}

InputFile* append_input_file(InputFile*& list, const std::string& name, int kind) {
    // Starting from the address of the head pointer, an empty list needs no special case.
    InputFile** tail = &list;
    return append_input_file_at(tail, name, kind);
}
