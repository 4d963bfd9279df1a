#pragma once
#ifndef QLINK_LAYER_LINK
#error "a header of the link core, included from a layer below it"
#endif
// Library archives: which archive modules the link needs.
//
// An archive (".a") is a text file of object modules, each one between a
// ".start" line and an ".end" line. Before pass one the input list is walked:
// object files contribute the names they define and refer to, archives are
// indexed module by module and leave the list. Every archive module that
// defines a name an object refers to is needed, and so, transitively, is every
// module defining a name a needed module refers to. The needed modules are
// copied, in archive order, into one temporary file that joins the end of the
// input list, so the passes read them after all object files. The search works
// on raw lines; the symbol table is not built yet.
//
// Weak symbols count as the GNU linker counts them: a weak definition is a
// definition (an object's weak definition keeps an archive's module out), and
// a weak reference pulls no module.
//
// An object may name an archive the link needs with a line "!l <archive>" (a
// start-up module names its device's library so): the archive joins the end
// of the input list, once, and is searched like any other.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct InputFile;
struct LibraryModule;

enum : char { LIBSYM_REFERENCE = 'R', LIBSYM_DEFINITION = 'D' };

// One S line read during the search.
struct LibrarySymbol {
    LibrarySymbol* next = nullptr;
    std::string name;
    char kind = LIBSYM_DEFINITION;
    bool weak = false;                // a lower-case type letter
    LibraryModule* module = nullptr;  // defining archive module; none for an object file
};

// One module of an archive.
struct LibraryModule {
    LibraryModule* next = nullptr;
    std::string name;
    long start_offset = 0;                // just behind the module's ".start" line
    LibrarySymbol* references = nullptr;  // newest first
    FILE* stream = nullptr;               // the archive, open until the search state goes
    std::string archive;                  // the archive's name as listed, for messages
    bool needed = false;
};

constexpr int LIBRARY_BUCKETS = 64;

struct StreamCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

struct LibrarySearchState {
    LibrarySymbol* library_index[LIBRARY_BUCKETS] = {};  // first definition of each name only
    LibraryModule* library_modules = nullptr;            // reading order
    LibraryModule* library_modules_tail = nullptr;
    LibrarySymbol* object_references = nullptr;  // newest first
    std::string extraction_file;                 // empty until the first archive is read
    int extraction_fd = -1;                      // open descriptor of extraction_file
    std::vector<std::unique_ptr<FILE, StreamCloser>> archive_streams;
    std::vector<std::string> requested_libraries;  // named by "!l" lines of objects, each once
};

extern LibrarySearchState library_search;

// Walks the input list (see above); ends the link with status 1 after any error.
void scan_input_files(InputFile*& input_list);

void scan_object_symbols(FILE* stream);
// The archive name of a "!l" line (empty when the line names none).
std::string parse_library_request(const std::string& line);
// archive: the name as listed, recorded in each module for later messages.
void read_library_index(FILE* stream, const std::string& archive = std::string());
// line is one whole line without its newline; `ended` tells whether a newline
// ended it.
LibrarySymbol* parse_library_symbol(const std::string& line);
std::string parse_library_module_name(const std::string& line, bool ended = true);
int library_hash(const std::string& name);
void add_library_definition(LibrarySymbol* symbol, LibraryModule* module);
LibrarySymbol* find_library_definition(const std::string& name);
void mark_needed_modules(LibrarySymbol* list);
void write_needed_modules(FILE* out);

// The kind letter of an index line: its first character after blanks and
// tabs, as the passes take it, so a line both read see alike.
char library_line_kind(const std::string& line);
