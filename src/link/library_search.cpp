/*
 * Works out which archive modules the objects need and copies them into one temporary file that
 * joins the input list. scan_input_files drives it: objects yield references, definitions and the
 * names of further archives, while archives are indexed module by module and leave the list. After
 * an error-free walk, the objects' references are followed through the index of definitions, and
 * the modules reached are marked, then copied by seeking back to their recorded offsets. Marking
 * has to wait for the end of the walk, because an object may request an archive that is read last.
 * The steps share library_search, and a nonzero error count ends the process.
 */
#include "link/library_search.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "avr/object_lines.h"
#include "link/diagnostics.h"
#include "link/input_files.h"
#include "link/line_reader.h"
#include "link/settings.h"
#include "util/failures.h"
#include "util/fatal.h"
#include "util/records.h"
#include "util/temp_files.h"

LibrarySearchState library_search;

namespace {

constexpr std::size_t ARCHIVE_BUFFER_SIZE = 4096;

// compare clips the length to the text, so a line shorter than the prefix is simply unequal.
bool begins_with(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Unlike std::isspace, this accepts a negative char and gives the same answer in every locale.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Position behind the line's letter (and the blanks before it) and the white
// space after it.
std::size_t skip_letter_and_blanks(const std::string& line) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i < line.size()) ++i;
    while (i < line.size() && is_blank(line[i])) ++i;
    // For "  S  _main" this is 5. A line with nothing behind its letter gives its own length,
    // which substr still accepts.
    return i;
}

// A line as the passes see it: a carriage return before the newline dropped.
void drop_carriage_return(std::string& line, bool ended) {
    if (ended && !line.empty() && line.back() == '\r') line.pop_back();
}

// The name is tried as given first, then below library_dir. The two are joined without a
// separator, so library_dir has to bring its own: "/opt/lib/" and "/x.a" give "/opt/lib/x.a".
FILE* open_archive(const std::string& name) {
    if (FILE* f = std::fopen(name.c_str(), "rb")) return f;
    const std::string& dir = settings.library_dir;
    if (dir.empty()) return nullptr;
    std::string rest = name;
    if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    return std::fopen((dir + rest).c_str(), "rb");
}

// The temporary file is made by mkstemp, so its name cannot be raced, and it
// is registered for removal before any signal can end the process: from here
// on every exit removes it.
void create_extraction_file() {
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, which also keeps path.back() below valid.
    std::string path = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
    if (path.back() != '/') path += '/';
    path += "qlinkXXXXXX";
    const std::string name_template = path;
    int handle = -1;
    int fd = create_temp_file(path, handle);
    if (fd < 0) {
        set_message_source(nullptr);
        emit_error("can't open temporary file '%s'", name_template.c_str());
        return;
    }
    // Set only on success: a nonempty name tells scan_input_files that the file exists and that
    // there are archives to extract from.
    library_search.extraction_file = path;
    library_search.extraction_fd = fd;
}

void close_extraction_fd() {
    if (library_search.extraction_fd >= 0) {
        close(library_search.extraction_fd);
        library_search.extraction_fd = -1;
    }
}

}  // namespace

// An empty or blank line gives NUL, which matches none of the callers' cases.
char library_line_kind(const std::string& line) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return i < line.size() ? line[i] : '\0';
}

// Summing unsigned bytes keeps the index from going negative. The order of letters does not count,
// so "ab" and "ba" (both 195) share a bucket, and lookups must compare the full names.
int library_hash(const std::string& name) {
    unsigned sum = 0;
    for (unsigned char c : name) sum += c;
    return static_cast<int>(sum % LIBRARY_BUCKETS);
}

LibrarySymbol* parse_library_symbol(const std::string& line) {
    auto* symbol = new_record<LibrarySymbol>();
    std::size_t i = skip_letter_and_blanks(line);
    std::size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    symbol->name.assign(line, start, i - start);
    while (i < line.size() && is_blank(line[i])) ++i;
    const char type = i < line.size() ? line[i] : '\0';
    // The first character after the name decides; whatever is not one of the two reference types
    // counts as a definition.
    symbol->kind =
        (type == objfmt::SYMBOL_REFERENCE || type == objfmt::WEAK_REFERENCE) ? LIBSYM_REFERENCE : LIBSYM_DEFINITION;
    symbol->weak = type == objfmt::WEAK_REFERENCE || type == objfmt::WEAK_DEFINITION || type == objfmt::WEAK_ABSOLUTE;
    return symbol;
}

// The name runs to the end of the line, inner blanks included, whereas a symbol name stops at the
// first blank.
std::string parse_library_module_name(const std::string& line, bool ended) {
    std::string name = line.substr(skip_letter_and_blanks(line));
    if (!ended) {
        emit_error("incorrect module name format '%s'", name.c_str());
        if (!name.empty()) name.pop_back();
    }
    return name;
}

LibrarySymbol* find_library_definition(const std::string& name) {
    for (LibrarySymbol* s = library_search.library_index[library_hash(name)]; s != nullptr; s = s->next)
        if (s->name == name) return s;
    return nullptr;
}

// A null module means that an object file defines the symbol, so a reference to it pulls nothing
// from a library. Among equal names the one met first in input order stays in the index.
void add_library_definition(LibrarySymbol* symbol, LibraryModule* module) {
    symbol->module = module;
    if (find_library_definition(symbol->name) != nullptr) return;  // the first definition wins
    LibrarySymbol*& bucket = library_search.library_index[library_hash(symbol->name)];
    symbol->next = bucket;
    bucket = symbol;
}

std::string parse_library_request(const std::string& line) {
    // The caller has already matched "!l", so the line has at least two characters. Blanks after
    // it are optional, and a line with nothing else gives an empty name.
    std::size_t i = 2;  // behind "!l"
    while (i < line.size() && is_blank(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    return line.substr(start, i - start);
}

void scan_object_symbols(FILE* stream) {
    std::string line;
    bool ended = false;
    while (read_whole_line(stream, line, ended)) {
        drop_carriage_return(line, ended);
        if (begins_with(line, "!l")) {
            std::string name = parse_library_request(line);
            if (name.empty()) {
                emit_error("library line without a library name");
                continue;
            }
            auto& requested = library_search.requested_libraries;
            // A library named by several objects is kept once, so its archive is not queued again
            // for every object.
            if (std::find(requested.begin(), requested.end(), name) == requested.end()) requested.push_back(name);
            continue;
        }
        if (library_line_kind(line) != 'S') continue;
        LibrarySymbol* symbol = parse_library_symbol(line);
        if (symbol->kind == LIBSYM_REFERENCE) {
            if (symbol->weak) continue;  // a weak reference pulls no module
            symbol->next = library_search.object_references;
            library_search.object_references = symbol;
        } else {
            add_library_definition(symbol, nullptr);
        }
    }
}

void read_library_index(FILE* stream, const std::string& archive) {
    std::string piece;
    bool ended = false;
    int complete_lines = 0;
    reader.line_number = 0;
    // Reads the next line and keeps the reported line number on it; at the
    // end of the file the number stays on the last line read.
    auto next_piece = [&]() {
        if (!read_whole_line(stream, piece, ended)) return false;
        drop_carriage_return(piece, ended);
        // An unterminated last line gets its number too: after 6 complete lines it is reported as
        // 7, while the count stays at 6.
        reader.line_number = complete_lines + 1;
        if (ended) ++complete_lines;
        return true;
    };

    while (next_piece()) {
        if (!begins_with(piece, ".start")) {
            emit_error("bad library file, module start expected");
            return;
        }
        // Taken behind the ".start" line and before the next read, so that copying later begins
        // with the module's first own line.
        long start_offset = std::ftell(stream);
        LibraryModule* module = nullptr;
        LibrarySymbol* references = nullptr;
        std::string name;
        bool have_name = false;
        for (;;) {
            if (!next_piece()) {
                emit_error("bad library file, module end expected '%s'", name.c_str());
                return;
            }
            if (begins_with(piece, ".end")) break;
            switch (library_line_kind(piece)) {
                case 'S': {
                    LibrarySymbol* symbol = parse_library_symbol(piece);
                    if (symbol->kind == LIBSYM_REFERENCE) {
                        // Leaves the switch, not the loop over the module's lines.
                        if (symbol->weak) break;  // a weak reference pulls no module
                        symbol->next = references;
                        references = symbol;
                    } else {
                        // The module pointer is stored as it stands now, so the H line has to come
                        // before the definitions; with a null module they would pass for an object
                        // file's.
                        add_library_definition(symbol, module);
                    }
                    break;
                }
                case 'H': module = new_record<LibraryModule>(); break;
                case 'M':
                    name = parse_library_module_name(piece, ended);
                    have_name = true;
                    break;
                default: break;
            }
        }
        if (module == nullptr) {
            emit_error("missing header");
            return;
        }
        if (!have_name) {
            emit_error("missing module");
            return;
        }
        module->name = name;
        module->start_offset = start_offset;
        module->references = references;
        // The stream has to stay open until write_needed_modules has read from it;
        // library_search.archive_streams holds it.
        module->stream = stream;
        module->archive = archive;
        module->needed = false;
        // Appending at the tail keeps the modules in archive order, which is also the order they
        // are written in.
        if (library_search.library_modules_tail != nullptr) library_search.library_modules_tail->next = module;
        else library_search.library_modules = module;
        library_search.library_modules_tail = module;
    }
}

// Depth first over the references, with an explicit stack so that a long
// chain of modules cannot exhaust the call stack. A module is marked before its
// references are followed, so a cycle (or a module that refers to itself) ends.
void mark_needed_modules(LibrarySymbol* list) {
    std::vector<LibrarySymbol*> pending{list};
    while (!pending.empty()) {
        // A reference into the vector: push_back below may move the elements, so the cursor is
        // advanced before the push and not touched after it.
        LibrarySymbol*& cursor = pending.back();
        if (cursor == nullptr) {
            pending.pop_back();
            continue;
        }
        LibrarySymbol* reference = cursor;
        cursor = cursor->next;
        LibrarySymbol* definition = find_library_definition(reference->name);
        // Skips names without a definition (not reported here), names an object defines and
        // modules already marked. If M1 needs b from M2 and M2 needs a from M1, the second visit
        // to M1 stops here.
        if (definition == nullptr || definition->module == nullptr || definition->module->needed) continue;
        definition->module->needed = true;
        pending.push_back(definition->module->references);
    }
}

void write_needed_modules(FILE* out) {
    std::string line;
    bool ended = false;
    for (LibraryModule* m = library_search.library_modules; m != nullptr; m = m->next) {
        if (!m->needed) continue;
        QLINK_CHECK(m->stream != nullptr);
        // Indexing left the stream at its end; a successful fseek also clears the end-of-file
        // state.
        bool readable = std::fseek(m->stream, m->start_offset, SEEK_SET) == 0;
        while (readable && read_whole_line(m->stream, line, ended) && !begins_with(line, ".end")) {
            std::fwrite(line.data(), 1, line.size(), out);
            // Every copied line ends with a newline, so that a module whose
            // archive ends without one cannot run into the next module.
            std::fputc('\n', out);
        }
        if (!readable || std::ferror(m->stream)) {
            set_message_source(nullptr);
            emit_error("can't read file '%s'", m->archive.c_str());
            return;
        }
    }
}

void scan_input_files(InputFile*& input_list) {
    // Points at the link leading to the current entry, so that an archive can be taken out even at
    // the head of the list.
    InputFile** link = &input_list;
    while (*link != nullptr) {
        InputFile* entry = *link;
        const std::string& name = entry->name;
        set_message_source(nullptr);
        // The last dot counts: "a.b.o" is an object, and a name without a dot ends up as an
        // unknown file type.
        std::size_t dot = name.rfind('.');
        std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
        bool archive = false;
        if (extension == ".o" || extension == ".O") {
            if (FILE* f = std::fopen(name.c_str(), "rb")) {
                // Marks where this object's new requests begin: with 2 names known and one added,
                // just index 2 is appended.
                const std::size_t known = library_search.requested_libraries.size();
                scan_object_symbols(f);
                // The archives an object names join the end of the list, so the
                // walk comes to them like to the default library.
                for (std::size_t i = known; i < library_search.requested_libraries.size(); ++i)
                    append_input_file(input_list, library_search.requested_libraries[i], INPUT_OBJECT);
                // A read error (a directory, say) must not pass for an empty object.
                if (std::ferror(f)) emit_error("can't read file '%s'", name.c_str());
                std::fclose(f);
            } else {
                emit_error("can't open file '%s'", name.c_str());
            }
        } else if (extension == ".a" || extension == ".A") {
            archive = true;
            if (FILE* f = open_archive(name)) {
                library_search.archive_streams.emplace_back(f);
                // setvbuf has to come before the first read on the stream.
                std::setvbuf(f, nullptr, _IOFBF, ARCHIVE_BUFFER_SIZE);
                set_message_source(name.c_str());
                read_library_index(f, name);
                if (std::ferror(f)) emit_error("can't read file '%s'", name.c_str());
                // Only the index's own messages belong to the archive: a later
                // one (an output that cannot be created) must not name it.
                set_message_source(nullptr);
            } else {
                emit_error("can't open file '%s'", name.c_str());
            }
        } else {
            emit_error("unknown file type '%s'", name.c_str());
        }
        if (diagnostics.error_count != 0) break;
        if (archive) {
            // One file serves all archives, so it is created at the first and reused for the rest.
            if (library_search.extraction_file.empty()) create_extraction_file();
            if (diagnostics.error_count != 0) break;
            *link = entry->next;
        } else {
            link = &entry->next;
        }
    }

    if (diagnostics.error_count == 0 && !library_search.extraction_file.empty()) {
        // Appended after the walk, so the loop above does not meet this name, which has no known
        // extension.
        append_input_file(input_list, library_search.extraction_file, INPUT_LIBRARY_EXTRACT);
        mark_needed_modules(library_search.object_references);
        FILE* out = fdopen(library_search.extraction_fd, "wb");
        if (out == nullptr) {
            set_message_source(nullptr);
            emit_error("can't open temporary file '%s'", library_search.extraction_file.c_str());
        } else {
            // Without this, close_extraction_fd would close a descriptor that fclose has already
            // closed.
            library_search.extraction_fd = -1;  // now owned by the stream
            write_needed_modules(out);
            bool written = std::ferror(out) == 0;
            // fclose flushes what is still buffered, so a full disk may show up only here; ferror
            // has to be asked before, while the stream exists.
            if (std::fclose(out) != 0) written = false;
            if (!written) {
                set_message_source(nullptr);
                emit_error("can't write temporary file '%s'", library_search.extraction_file.c_str());
            }
        }
    }
    // Closes the descriptor on the paths where no stream took it over: an error during the walk or
    // a failed fdopen.
    close_extraction_fd();
    if (diagnostics.error_count != 0) fatal_exit(1);
}
