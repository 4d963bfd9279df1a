#pragma once
#ifndef QLINK_LAYER_LINK
#error "a header of the link core, included from a layer below it"
#endif
// Source-level debug information: the records of the compiler's d lines.
//
// In pass one the d lines of an object module describe its source files, the
// functions with their line tables, blocks and local variables, the static
// and global variables and the structure layouts. Each source file hangs off
// the area segment that was current when it appeared, so that its offsets can
// be moved to final addresses once the areas are placed (and again through
// the compressor's mapping when the text was compressed). Sources that
// several modules contribute to one area are merged before they are written.

#include <cstdint>
#include <string>

#include "link/areas.h"

// A singly linked list appended at its tail.
template <class T>
struct DbList {
    T* head = nullptr;
    T* tail = nullptr;

    void append(T* record) {
        if (tail) tail->next = record;
        else head = record;
        tail = record;
    }
    // Unlinks the records for which drop(record) holds; only for a list whose
    // records are its own (not yet merged with another).
    template <class F>
    void remove_if(F&& drop) {
        T* kept = head;
        head = tail = nullptr;
        while (kept) {
            T* next = kept->next;
            kept->next = nullptr;
            if (!drop(kept)) append(kept);
            kept = next;
        }
    }
    // Moves the records of other behind this list's own (other stays as it is,
    // its records now shared).
    void append_list(const DbList& other) {
        if (!other.head) return;
        if (tail) tail->next = other.head;
        else head = other.head;
        tail = other.tail;
    }
};

// Line numbers with a meaning of their own in DbLine::line.
enum : int32_t {
    DB_LINE_FUNCTION_END = 0,     // addr is the function's end address
    DB_LINE_FUNCTION_START = -1,  // the first record of a named function
    DB_LINE_BLOCK_END = -2,       // the next record holds the block end's line and address
};

struct DbLine {
    DbLine* next = nullptr;
    uint32_t addr = 0;  // offset in the file's segment, then a byte address
    int32_t line = 0;
};

struct DbStruct;

struct DbSym {
    DbSym* next = nullptr;
    uint32_t value = 0;              // stack offset, register, or offset then address
    AreaSegment* segment = nullptr;  // statics and globals: the segment current at their line
    std::string type;
    char class_char = 0;  // 'l' local, 'r' register, 's' static, 'e' global
    std::string name;
};

struct DbField {
    DbField* next = nullptr;
    std::string text;  // offset, name and type
};

struct DbStruct {
    DbStruct* next = nullptr;
    DbList<DbField> fields;
    int32_t coff_index = -1;  // COFF symbol number of its tag once written
    std::string tag;          // the text after its last blank
    bool is_struct = true;    // false: a union
    std::string text;         // size and tag
};

struct DbFunc {
    DbFunc* next = nullptr;
    DbList<DbLine> dbline_head;
    uint32_t addr = 0;  // offset in the file's segment, then a byte address
    std::string type;
    char class_char = 0;
    std::string stack;
    DbList<DbSym> locals;
    DbList<DbStruct> structs;
    std::string name;
    // Where its "func" line was read, for a report about its line table.
    std::string origin;
    int origin_line = 0;
};

struct DbFile {
    DbFile* next = nullptr;
    DbList<DbFunc> funcs;
    DbList<DbSym> globals;
    DbList<DbStruct> structs;
    std::string path;
};

// One source file of one area, as the debug file lists it.
struct DbSource {
    DbSource* next = nullptr;
    DbFile* file = nullptr;  // the first DbFile of this source; later ones are merged into it
    Area* area = nullptr;
    int number = 0;  // 1, 2, ... in creation order
};

struct DebugInfo {
    // Parse state of pass one; not reset between modules.
    DbFile* current_file = nullptr;
    DbFunc* current_func = nullptr;
    DbStruct* current_struct = nullptr;
    // The sources of the debug file and the directory last written to it.
    DbList<DbSource> sources;
    int source_count = 0;
    std::string last_directory;
    // For the COFF writer's structure tags: the structs of the file and of the
    // function being written, and the source being written.
    const DbList<DbStruct>* file_scope = nullptr;
    const DbList<DbStruct>* function_scope = nullptr;
    const DbSource* writing_source = nullptr;
};

extern DebugInfo debug_info;

// Pass-one handler of a d line; the cursor is just behind the letter.
void read_debug_line();

// Source paths and their directories are matched ignoring letter case.
bool same_ignoring_case(const std::string& a, const std::string& b);

// The source of that area whose path equals the file's ignoring letter case,
// or nullptr after appending a new source for the file.
DbSource* find_or_add_source(DbFile* file, Area* area);

// Moves every function, line and global of every source file to its final
// byte address (those of the area "text" through code_mapping, after a
// compression) and merges the files of one source (each DbFile once). Only
// what the image holds under its name is kept: the files of a group's copy
// that another module links are left out, and so are the functions and
// variables of weak definitions that another definition replaced.
void relocate_debug_info();
