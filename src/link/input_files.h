#pragma once
#ifndef QLINK_LAYER_LINK
#error "a header of the link core, included from a layer below it"
#endif
// The input list and the module headers.
//
// The input list holds every file of the link in reading order: the start-up
// module first, the objects and archives of the command line, the default
// library last; the library search replaces the archives by one file of
// extracted modules. Each object module read in pass one gets a Header that
// lists its areas and symbols by the indexes its own lines use.

#include <cstdint>
#include <string>
#include <vector>

struct AreaSegment;
struct Symbol;

enum { INPUT_OBJECT = 0, INPUT_LIBRARY_EXTRACT = 1 };

struct InputFile {
    InputFile* next = nullptr;
    std::string name;
    int kind = INPUT_OBJECT;
};

// Makes an entry and appends it at the end of the list.
InputFile* append_input_file(InputFile*& list, const std::string& name, int kind);

constexpr int MAX_NAME = 128;

struct Header {
    Header* next = nullptr;
    InputFile* file = nullptr;
    int32_t area_count = 0;
    std::vector<AreaSegment*> areas;  // one per A line read, at most area_count
    int32_t symbol_count = 0;
    std::vector<Symbol*> symbols;  // one per S line read, at most symbol_count
    // Per slot of symbols (grown as needed): 1 when a weak reference line filled
    // it, so an undefined symbol is reported only for the modules that need it.
    std::vector<uint8_t> weak_references;
    std::string module_name;
};
