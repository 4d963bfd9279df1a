#pragma once
#ifndef QLINK_LAYER_DRIVER
#error "a header of the driver, included from a layer below it"
#endif
// The command line of a link.
//
// The words come from three places, in this order: the first process
// argument, the words of ZRXAVR_LINKER_OPTS, the remaining process arguments;
// a word "@file" (or "@-file", which also deletes the file at exit) is then
// replaced by the words of that file, which may name further response files.
// The options fill `settings` and the input list: every word that is not an
// option names an input, and "-l<f>" names the archive "lib<f>.a" in place.

#include <string>
#include <vector>

// At most this many words come from one text source (the environment value or
// one response file).
constexpr int MAX_WORDS_PER_SOURCE = 512;
// Response files naming each other must end somewhere.
constexpr int MAX_RESPONSE_NESTING = 16;
constexpr int MAX_RESPONSE_FILES = 1000;

struct CommandLine {
    // The final words, after the environment and response files.
    std::vector<std::string> words;
};

extern CommandLine command_line;

// Appends the words of text to table; returns the new count. More than
// MAX_WORDS_PER_SOURCE words ends the link with "argument table overflow".
int split_words(std::string text, std::vector<std::string>& table, int first_free);

// Process arguments with the environment words inserted after the first word
// and response files expanded. Records the first word as the program name.
std::vector<std::string> expand_arguments(int argc, char** argv);
std::vector<std::string> expand_response_files(std::vector<std::string> plain);

// Prints the usage text on standard output and ends the link with status 1.
[[noreturn]] void print_usage();

// Takes every word after the first: options into `settings`, inputs into the
// input list.
void parse_options(const std::vector<std::string>& words);

// The start-up module's path inside the library directory, unless the name
// is a path of its own. Ends the link when the file cannot be read.
std::string resolve_startup_path(const std::string& name);

// The steps that follow the options: the library directory's trailing "/",
// the start-up module first and "libcAVR.a" last (unless -R).
void add_default_files();

// "out.x.hex" -> "out.x": everything from the last "." of the last path
// component removed.
std::string strip_last_extension(const std::string& name);
// "./main.o" -> "./main", "a.b.o" -> "a": the last path component cut at its
// first "."; empty when that component starts with ".".
std::string output_base_from_input(const std::string& name);

// Appends an entry to the input list.
void append_input(const std::string& name, int kind);
