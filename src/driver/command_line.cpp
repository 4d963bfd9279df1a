// The command line of a link: words, response files and options.
//
// Integrated environments pass long option lists through response files and
// the ZRXAVR_LINKER_OPTS variable, so words are collected from all three
// sources before any option is read; a later word wins over an earlier one,
// which lets the command line override the environment.

#include "driver/command_line.h"

#include "avr/encodings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "driver/device_folder.h"
#include "link/definitions.h"
#include "link/diagnostics.h"
#include "link/line_reader.h"
#include "link/settings.h"
#include "util/failures.h"
#include "util/fatal.h"
#include "util/file_names.h"
#include "util/records.h"
#include "util/temp_files.h"

CommandLine command_line;

namespace {

const char* const usage_lines[] = {
    "Usage: [options] file [file ...] [-l<f>]",
    "  -btext: expression",
    "  -bdata: expression",
    "  -b<name>: expression",
    "  -d   global symbol = expression",
    "  -F<pat>: (AVR|PQ5) fill unused memory with <pat>",
    "  -f<format>: -fmots19 | -fintelhex | -fcoff | -fihx_coff",
    "  -L<dir> library search path",
    "  -l<f> Search library archive lib<f>.a",
    "  -m   Generate map file as <file>.mp",
    "  -o<file> Name output file",
    "  -R   do not link in startup or library file",
    "  @<file> Obtain options from file",
    "  -Sx  Atmel Studio COFF version",
    "   S0: Studio 3.x; S1: Stduio 4.0 - 4.05; S2: Studio 4.06+",
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Words end at these; a carriage return too, since a response file written
// on another host keeps it in front of every newline.
bool ends_word(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"'; }

struct Word {
    std::string text;
    int depth;  // how many response files deep it came from
};

// Opens a response file as named; a name without a folder that is not there
// is then looked for among this qlink's device files. A file that "@-" is to
// delete is the caller's own and is only taken as named.
FILE* open_response_file(const std::string& name, bool delete_at_exit) {
    if (FILE* file = std::fopen(name.c_str(), "r")) return file;
    const std::string folder = device_folder();
    if (!delete_at_exit) {
        const std::string candidate = device_file_candidate(name, folder);
        if (!candidate.empty())
            if (FILE* file = std::fopen(candidate.c_str(), "r")) return file;
    }
    std::fprintf(stderr, "can't open file %s\n", name.c_str());
    if (!delete_at_exit) report_missing_response_file(stderr, name, folder);
    fatal_exit(1);
}

[[noreturn]] void response_file_fails(const char* what, const std::string& name) {
    std::fprintf(stderr, "%s %s\n", what, name.c_str());
    fatal_exit(1);
}

// Reads the words of one response file, each line whole; `opened` (when
// given) receives the identity of the file that was read.
std::vector<std::string> read_response_file(const std::string& name, bool delete_at_exit,
                                            struct stat* opened = nullptr) {
    FILE* file = open_response_file(name, delete_at_exit);
    if (opened && ::fstat(fileno(file), opened) != 0) opened->st_ino = 0;
    std::vector<std::string> table;
    int count = 0;
    std::string line;
    bool ended = false;
    bool failed = false;
    bool holds_nul = false;
    try {
        // The line end is not part of the text: a word with an open quote
        // runs to the end of the line, not into a file name with a newline
        // in it.
        while (!holds_nul && read_whole_line(file, line, ended)) {
            // A word is a C string to the rest of the link: whatever follows
            // a NUL would silently drop out of the command line.
            holds_nul = line.find('\0') != std::string::npos;
            if (!holds_nul) count = split_words(std::move(line), table, count);
        }
        // A directory opens but cannot be read; it must not pass for an
        // empty response file.
        failed = std::ferror(file) != 0;
    } catch (...) {
        std::fclose(file);
        throw;
    }
    std::fclose(file);
    if (failed) response_file_fails("can't open file", name);
    if (holds_nul) response_file_fails("NUL character in response file", name);
    return table;
}

// "@-file": the file is removed as soon as its words are read (they are all it
// is needed for), so it can never be confused with an output of the link; a
// file that fails to read is removed as well. It stays registered for removal
// while it is read, so that a signal meanwhile removes it too. A file put in
// its place since it was opened is left alone.
std::vector<std::string> read_self_deleting_response_file(const std::string& name) {
    int handle = register_temp_file(name);
    struct stat read_from {};
    auto remove_if_same = [&]() {
        struct stat now {};
        if (read_from.st_ino != 0 && ::stat(name.c_str(), &now) == 0 && now.st_dev == read_from.st_dev &&
            now.st_ino == read_from.st_ino)
            ::unlink(name.c_str());
        forget_temp_file(handle);
    };
    std::vector<std::string> words;
    try {
        words = read_response_file(name, true, &read_from);
    } catch (...) {
        remove_if_same();
        throw;
    }
    remove_if_same();
    return words;
}

// Decimal number of an attached option value, clamped to int.
int decimal_value(const std::string& text) {
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

void add_input_name(const std::string& name) {
    append_input(name, INPUT_OBJECT);
    if (settings.output_base.empty()) settings.output_base = output_base_from_input(name);
}

void set_output_format(const std::string& format) {
    if (format == "intelhex") settings.output_formats = OUT_HEX;
    else if (format == "coff") settings.output_formats = OUT_COFF;
    else if (format == "ihx_coff") settings.output_formats = OUT_HEX | OUT_COFF;
    else if (format == "mots19") {
        emit_error("Motorola S19 output not supported for AVR");
        fatal_exit(1);
    } else {
        emit_error("unknown output format: %s", format.c_str());
        print_usage();
    }
}

// "-elim" and "-elim:<anything>" are accepted for compatibility and ignored.
bool is_limit_word(const std::string& word) {
    if (word.compare(2, 3, "lim") != 0) return false;
    return word.size() == 5 || word[5] == ':';
}

}  // namespace

int split_words(std::string text, std::vector<std::string>& table, int first_free) {
    int count = first_free;
    std::size_t i = 0;
    const std::size_t n = text.size();
    for (;;) {
        while (i < n && is_space(text[i])) i++;
        if (i >= n) break;
        if (count >= MAX_WORDS_PER_SOURCE) {
            std::fputs("argument table overflow\n", stderr);
            fatal_exit(1);
        }
        std::string word;
        if (text[i] == '"') {
            std::size_t close = text.find('"', i + 1);
            if (close == std::string::npos) {
                word = text.substr(i);  // keeps its opening quote
                i = n;
            } else {
                word = text.substr(i + 1, close - i - 1);
                text[close] = ' ';
                i = close;
            }
        } else {
            std::size_t end = i + 1;
            while (end < n && !ends_word(text[end])) end++;
            word = text.substr(i, end - i);
            i = end;
        }
        if (static_cast<int>(table.size()) <= count) table.resize(count + 1);
        table[count++] = word;
    }
    return count;
}

std::vector<std::string> expand_arguments(int argc, char** argv) {
    std::vector<std::string> words;
    words.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 1);
    for (int i = 0; i < argc; i++) words.emplace_back(argv[i] ? argv[i] : "");
    if (words.empty()) words.emplace_back("qlink");
    util_state.program_name = words[0];
    if (const char* env = std::getenv("ZRXAVR_LINKER_OPTS")) {
        std::string value = env;
        if (!value.empty() && value[0] == '"') value = value.size() >= 2 ? value.substr(1, value.size() - 2) : "";
        std::vector<std::string> table;
        int count = split_words(value, table, 0);
        words.insert(words.begin() + 1, table.begin(), table.begin() + count);
    }
    return expand_response_files(std::move(words));
}

std::vector<std::string> expand_response_files(std::vector<std::string> plain) {
    std::vector<Word> words;
    words.reserve(plain.size());
    for (auto& w : plain) words.push_back({std::move(w), 0});
    int files_read = 0;
    for (std::size_t at = 1; at < words.size();) {
        if (words[at].text.empty() || words[at].text[0] != '@') {
            at++;
            continue;
        }
        const Word word = words[at];
        bool delete_at_exit = word.text.size() > 1 && word.text[1] == '-';
        std::string name = word.text.substr(delete_at_exit ? 2 : 1);
        std::size_t consumed = 1;
        if (name.empty()) {
            if (at + 1 >= words.size()) print_usage();
            name = words[at + 1].text;
            consumed = 2;
        }
        if (word.depth >= MAX_RESPONSE_NESTING) {
            std::fprintf(stderr, "response files nested too deeply at %s\n", name.c_str());
            fatal_exit(1);
        }
        if (++files_read > MAX_RESPONSE_FILES) {
            std::fprintf(stderr, "too many response files at %s\n", name.c_str());
            fatal_exit(1);
        }
        std::vector<std::string> contents =
            delete_at_exit ? read_self_deleting_response_file(name) : read_response_file(name, false);
        std::vector<Word> inserted;
        inserted.reserve(contents.size());
        for (auto& w : contents) inserted.push_back({std::move(w), word.depth + 1});
        words.erase(words.begin() + static_cast<long>(at), words.begin() + static_cast<long>(at + consumed));
        words.insert(words.begin() + static_cast<long>(at), inserted.begin(), inserted.end());
        // No word before `at` starts with "@", so the search goes on from here.
    }
    std::vector<std::string> result;
    result.reserve(words.size());
    for (auto& w : words) result.push_back(std::move(w.text));
    return result;
}

void print_usage() {
    for (const char* line : usage_lines) std::printf("%s\n", line);
    std::fflush(stdout);
    fatal_exit(1);
}

std::string strip_last_extension(const std::string& name) {
    std::size_t dot = extension_dot(name);
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string output_base_from_input(const std::string& name) {
    std::size_t slash = name.rfind('/');
    std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = name.find('.', start);
    if (dot == std::string::npos) return name;
    if (dot == start) return "";
    return name.substr(0, dot);
}

void append_input(const std::string& name, int kind) { append_input_file(reader.input_list, name, kind); }

void parse_options(const std::vector<std::string>& words) {
    if (const char* lib = std::getenv("ZRX_LIB")) settings.library_dir = lib;
    const std::size_t n = words.size();
    for (std::size_t i = 1; i < n; i++) {
        const std::string& word = words[i];
        if (word.empty() || word[0] != '-') {
            add_input_name(word);
            continue;
        }
        if (word.size() < 2) print_usage();
        const std::string attached = word.substr(2);
        // The value of an option: the rest of its word, else the next word.
        auto value = [&]() -> const std::string& {
            if (!attached.empty()) return attached;
            if (i + 1 >= n) print_usage();
            return words[++i];
        };
        switch (word[1]) {
            case 'b': {
                const std::string& text = value();
                add_base_definition(text.c_str(), false);
                break;
            }
            case 'd': {
                const std::string& text = value();
                add_global_definition(text.c_str());
                break;
            }
            case 'D': settings.diag_level++; break;
            case 'e':
                if (!is_limit_word(word)) print_usage();
                break;
            case 'f': set_output_format(value()); break;
            case 'F':
                settings.fill_byte = static_cast<uint8_t>(std::strtoul(value().c_str(), nullptr, 0) & 0xFF);
                settings.fill_requested = true;
                break;
            case 'g': settings.debug_level = attached.empty() ? 1 : decimal_value(attached); break;
            case 'G': settings.remove_unreachable = attached.empty() || decimal_value(attached) != 0; break;
            case 'k': settings.root_symbols.push_back(value()); break;
            case 'l': add_input_name("lib" + attached + ".a"); break;
            case 'L': settings.library_dir = value(); break;
            case 'm': break;
            case 'M': settings.memory_report_requested = true; break;
            case 'o': settings.output_base = strip_last_extension(value()); break;
            case 'O': settings.compress_requested = true; break;
            case 'R': settings.no_default_files = true; break;
            case 'S': settings.coff_version = decimal_value(attached); break;
            case 'u': settings.startup_module = value(); break;
            case 'W': settings.wrap_size = avr::WRAP_FLASH_BYTES; break;
            default: print_usage();
        }
    }
}

std::string resolve_startup_path(const std::string& name) {
    std::string path = name;
    if (!settings.library_dir.empty() && name[0] != '/' && name[0] != '.') path = settings.library_dir + name;
    FILE* probe = std::fopen(path.c_str(), "r");
    if (!probe) {
        set_message_source(nullptr);
        emit_error("cannot open library file '%s'", path.c_str());
        fatal_exit(1);
    }
    std::fclose(probe);
    return path;
}

void add_default_files() {
    std::string& dir = settings.library_dir;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    if (settings.no_default_files) return;
    InputFile* startup = new_record<InputFile>();
    startup->name = resolve_startup_path(settings.startup_module);
    startup->kind = INPUT_OBJECT;
    startup->next = reader.input_list;
    reader.input_list = startup;
    append_input("libcAVR.a", INPUT_OBJECT);
}
