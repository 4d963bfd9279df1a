// The library search: parsing of archive lines, the index, the marking of
// needed modules and the walk over the input list.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "link/diagnostics.h"
#include "link/input_files.h"
#include "link/library_search.h"
#include "link/link_state.h"
#include "link/settings.h"
#include "util/fatal.h"
#include "util/records.h"
#include "util/temp_files.h"

namespace {

// A directory that cannot be opened gives an empty list, the same as an empty one.
std::vector<std::string> directory_entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

void remove_tree(const std::string& dir) {
    // The names are collected and the directory is closed before anything is deleted, so removal
    // does not disturb a listing in progress.
    for (const std::string& n : directory_entries(dir)) {
        std::string path = dir + "/" + n;
        struct stat st {};
        // lstat does not follow links: a symbolic link to a directory is unlinked itself, and the
        // tree it points to stays untouched.
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) remove_tree(path);
        else unlink(path.c_str());
    }
    rmdir(dir.c_str());
}

// A file that cannot be opened reads as an empty string, so callers that look for text in the
// result fail on their own check.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every test works in a private directory with its own TMPDIR, which must be
// empty again once the temporary files have been cleaned up.
class LibrarySearch : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/libsearch-test-XXXXXX";
        // mkdtemp writes the final name into its argument, so it needs a writable, terminated copy
        // of the template.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        dir_ = buf.data();
        tmpdir_ = dir_ + "/tmp";
        ASSERT_EQ(mkdir(tmpdir_.c_str(), 0700), 0);
        // The old value is copied before setenv replaces it, as the pointer from getenv need not
        // stay valid after that. had_tmpdir_ is kept apart from the text because a TMPDIR that was
        // unset must be unset again, not set to an empty string.
        if (base) saved_tmpdir_ = base;
        had_tmpdir_ = base != nullptr;
        setenv("TMPDIR", tmpdir_.c_str(), 1);
        reset_state();
    }

    void TearDown() override {
        // The order matters: the temporary files are removed first, then the directory is checked
        // for leftovers, and only at the end is the whole tree deleted, which would otherwise hide
        // a file left behind.
        remove_temp_files();
        EXPECT_TRUE(directory_entries(tmpdir_).empty()) << "a temporary file was left behind";
        reset_state();
        if (had_tmpdir_) setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
        else unsetenv("TMPDIR");
        remove_tree(dir_);
    }

    static void reset_state() { reset_link_state(); }

    std::string write(const std::string& name, const std::string& text) {
        std::string path = dir_ + "/" + name;
        // The temporary stream is closed at the end of this statement, so the contents are
        // complete when the path is returned. An existing file of that name is replaced.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // A stream over a text, for the functions that read one archive.
    static FILE* stream_of(const std::string& text) {
        // The caller closes the stream, and with that the file is gone. The rewind lets the
        // archive functions start reading at the first byte.
        FILE* f = std::tmpfile();
        std::fwrite(text.data(), 1, text.size(), f);
        std::rewind(f);
        return f;
    }

    static InputFile* list_of(const std::vector<std::string>& names) {
        InputFile* head = nullptr;
        // `link` points at the pointer to be filled next, first the head and then the `next` of
        // the last record, so the empty list needs no special case.
        InputFile** link = &head;
        for (const std::string& n : names) {
            auto* f = new_record<InputFile>();
            f->name = n;
            *link = f;
            link = &f->next;
        }
        return head;
    }

    static std::vector<std::string> names_of(InputFile* list) {
        std::vector<std::string> names;
        for (; list; list = list->next) names.push_back(list->name);
        return names;
    }

    // Runs the walk and returns the exit status it ended with (-1: it returned).
    static int scan(InputFile*& list, std::string* errors) {
        // The list is passed by reference because the walk changes it. The messages are handed
        // back for a normal return as well as for a fatal exit, so that a test can also insist on
        // silence.
        testing::internal::CaptureStderr();
        int status = -1;
        try {
            scan_input_files(list);
        } catch (const FatalExit& e) {
            status = e.status;
        }
        *errors = testing::internal::GetCapturedStderr();
        return status;
    }

    std::string dir_, tmpdir_, saved_tmpdir_;
    bool had_tmpdir_ = false;
};

// A module of an archive, between its ".start" and ".end" lines.
std::string module(const std::string& name, const std::vector<std::string>& defines,
                   const std::vector<std::string>& refers) {
    // The symbol count is written in decimal although the XL line selects hex. The two agree up to
    // 9, which covers the modules built here; a larger module would need the count in hex.
    std::string text = ".start\nXL\nH 1 areas " + std::to_string(defines.size() + refers.size()) +
                       " global symbols\nM " + name + "\nA text size 2 flags 0\n";
    for (const std::string& d : defines) text += "S " + d + " Def0000\n";
    for (const std::string& r : refers) text += "S " + r + " Ref0000\n";
    text += "T 00 00 00 00\n.end\n";
    return text;
}

TEST_F(LibrarySearch, ParsesSymbolLines) {
    struct Case {
        const char* line;
        const char* name;
        char kind;
        bool weak;
    } cases[] = {
        {"S _printf Ref0000\n", "_printf", LIBSYM_REFERENCE, false},
        {"S _main Def0012\n", "_main", LIBSYM_DEFINITION, false},
        {"S\t_x\tRef0000\n", "_x", LIBSYM_REFERENCE, false},
        {"S _abs Eqt0010\n", "_abs", LIBSYM_DEFINITION, false},
        {"S _name\n", "_name", LIBSYM_DEFINITION, false},
        {"S _end", "_end", LIBSYM_DEFINITION, false},
        {"S\n", "", LIBSYM_DEFINITION, false},
        {"S", "", LIBSYM_DEFINITION, false},
        // Lower case makes the reference or definition weak.
        {"S Case ref0000\n", "Case", LIBSYM_REFERENCE, true},
        {"S _hook def0004\n", "_hook", LIBSYM_DEFINITION, true},
        {"S _top equ10FF\n", "_top", LIBSYM_DEFINITION, true},
        {"S _odd qef0000\n", "_odd", LIBSYM_DEFINITION, false},
    };
    for (const Case& c : cases) {
        // The kind depends on the word behind the name: Ref in either case makes a reference, and
        // anything else, even a missing word, a definition. Weakness is not simply a lower case
        // first letter, since "qef" gives a strong definition. The module stays null until the
        // symbol is entered in the index.
        LibrarySymbol* s = parse_library_symbol(c.line);
        EXPECT_EQ(s->name, c.name) << c.line;
        EXPECT_EQ(s->kind, c.kind) << c.line;
        EXPECT_EQ(s->weak, c.weak) << c.line;
        EXPECT_EQ(s->module, nullptr);
    }
}

TEST_F(LibrarySearch, ParsesModuleNames) {
    // A line as read, without its newline; `error` when no newline ended it.
    struct Case {
        const char* line;
        const char* name;
        bool error;
    } cases[] = {
        {"M printf", "printf", false},
        {"M\t  putchar", "putchar", false},
        {"  M indented", "indented", false},
        {"M", "", false},
        {"M two words", "two words", false},
        {"M cut", "cu", true},
        {"M", "", true},
    };
    for (const Case& c : cases) {
        // The count starts from zero for each case, so that an error is charged to the line that
        // caused it.
        diagnostics = Diagnostics{};
        testing::internal::CaptureStderr();
        // The second argument says whether a newline ended the line. Without one the name loses
        // its last character, so "M cut" gives "cu", and an error is counted; the shortened name
        // is still returned.
        std::string name = parse_library_module_name(c.line, !c.error);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(name, c.name) << c.line;
        EXPECT_EQ(diagnostics.error_count, c.error ? 1 : 0) << c.line;
        if (c.error) {
            EXPECT_NE(err.find("incorrect module name format '"), std::string::npos) << err;
        }
    }
}

TEST_F(LibrarySearch, HashIsByteSumModulo64) {
    EXPECT_EQ(library_hash(""), 0);
    EXPECT_EQ(library_hash("A"), 65 % 64);
    EXPECT_EQ(library_hash("_main"), ('_' + 'm' + 'a' + 'i' + 'n') % 64);
    // Bytes count as unsigned: 255 + 255 = 510, and 510 % 64 = 62. Summed as signed characters
    // they would give -2, which is no valid index into the table.
    EXPECT_EQ(library_hash("\xff\xff"), (255 + 255) % 64);
}

TEST_F(LibrarySearch, FirstDefinitionOfANameWins) {
    auto* first = new_record<LibraryModule>();
    auto* second = new_record<LibraryModule>();
    add_library_definition(parse_library_symbol("S _f Def0000\n"), first);
    // The second definition of _f is dropped and not chained behind the first, which is why only
    // two entries are counted below. Names are compared with their case, so _F is an entry of its
    // own.
    add_library_definition(parse_library_symbol("S _f Def0002\n"), second);
    add_library_definition(parse_library_symbol("S _F Def0000\n"), second);
    ASSERT_NE(find_library_definition("_f"), nullptr);
    EXPECT_EQ(find_library_definition("_f")->module, first);
    EXPECT_EQ(find_library_definition("_F")->module, second);
    EXPECT_EQ(find_library_definition("_g"), nullptr);
    int entries = 0;
    for (LibrarySymbol* chain : library_search.library_index)
        for (LibrarySymbol* s = chain; s; s = s->next) ++entries;
    EXPECT_EQ(entries, 2);
}

TEST_F(LibrarySearch, LongLinesAreOneLine) {
    // A definition far to the right of a comment is part of the comment.
    std::string comment = ";" + std::string(300, 'x') + "S _hidden Def0000";
    FILE* f = stream_of(module("m", {"_f"}, {}) + ".start\nH 1\nM n\n" + comment + "\n.end\n" +
                        ".start\r\nH 1\r\nM dos\r\n.end\r\n");
    // Had the long comment been read in pieces, one of them could have begun with "S _hidden" and
    // entered a false definition. The last module has CR LF line ends, and its name and its
    // markers must be recognised without the CR.
    read_library_index(f, "lib.a");
    EXPECT_EQ(diagnostics.error_count, 0);
    ASSERT_NE(library_search.library_modules_tail, nullptr);
    EXPECT_EQ(library_search.library_modules_tail->name, "dos");  // a module written on another host
    EXPECT_NE(find_library_definition("_f"), nullptr);
    EXPECT_EQ(find_library_definition("_hidden"), nullptr);
    std::fclose(f);
}

TEST_F(LibrarySearch, LineKindsSkipBlanksAsThePassesDo) {
    EXPECT_EQ(library_line_kind("S _x Def0000"), 'S');
    // The object file passes skip leading blanks as well. If the library search did not, a module
    // could define or need a symbol that the index knows nothing of.
    EXPECT_EQ(library_line_kind(" \tS _x Def0000"), 'S');
    EXPECT_EQ(library_line_kind("   "), '\0');
    EXPECT_EQ(parse_library_symbol("  S _x Ref0000")->name, "_x");
    EXPECT_EQ(parse_library_symbol("  S _x Ref0000")->kind, LIBSYM_REFERENCE);
}

TEST_F(LibrarySearch, IndexesModulesInArchiveOrder) {
    FILE* f = stream_of(module("printf", {"_printf"}, {"_putchar"}) + module("putchar", {"_putchar"}, {}));
    set_message_source("libc.a");
    read_library_index(f);
    EXPECT_EQ(diagnostics.error_count, 0);
    // The modules form a list in archive order, and each holds its own references. Definitions go
    // into the shared index instead and point back to their module.
    LibraryModule* m = library_search.library_modules;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->name, "printf");
    ASSERT_NE(m->references, nullptr);
    EXPECT_EQ(m->references->name, "_putchar");
    ASSERT_NE(m->next, nullptr);
    EXPECT_EQ(m->next->name, "putchar");
    EXPECT_EQ(m->next->references, nullptr);
    EXPECT_EQ(find_library_definition("_printf")->module, m);
    EXPECT_EQ(find_library_definition("_putchar")->module, m->next);
    // The offset leads to the first byte of the module's text, behind the marker line of 7 bytes,
    // so copying from there leaves the marker out.
    EXPECT_EQ(m->start_offset, 7);  // just behind ".start\n"
    std::fclose(f);
}

TEST_F(LibrarySearch, ReportsMalformedArchives) {
    struct Case {
        const char* what;
        std::string text;
        const char* message;
        int line;
        int modules;  // modules indexed before the fault
    } cases[] = {
        {"text before a module", "junk\n", "bad library file, module start expected", 1, 0},
        {"text between modules", module("a", {"_a"}, {}) + "junk\n" + module("b", {"_b"}, {}),
         "bad library file, module start expected", 9, 1},
        {"no end", ".start\nH 1 areas 0 global symbols\nM half\nT 00\n", "bad library file, module end expected 'half'",
         4, 0},
        {"no end, no name", ".start\nH 1 areas 0 global symbols\n", "bad library file, module end expected ''", 2, 0},
        {"no header", ".start\nM nohead\n.end\n", "missing header", 3, 0},
        {"no module line", ".start\nH 1 areas 0 global symbols\n.end\n", "missing module", 3, 0},
        {"module name at the end of the file", ".start\nH 1 areas 0 global symbols\nM cut",
         "incorrect module name format 'cut'", 3, 0},
    };
    for (const Case& c : cases) {
        // The index is global, so the modules of one case would otherwise be counted again in the
        // next.
        reset_state();
        FILE* f = stream_of(c.text);
        set_message_source("bad.a");
        testing::internal::CaptureStderr();
        read_library_index(f);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("!E bad.a(") + std::to_string(c.line) + "): " + c.message), std::string::npos)
            << c.what << ": " << err;
        // Only a lower bound is checked, and the message is searched for within the output, so
        // further messages after the first fault are allowed.
        EXPECT_GE(diagnostics.error_count, 1) << c.what;
        int modules = 0;
        for (LibraryModule* m = library_search.library_modules; m; m = m->next) ++modules;
        EXPECT_EQ(modules, c.modules) << c.what;
        std::fclose(f);
    }
}

TEST_F(LibrarySearch, MarkingIsTransitiveAndTerminates) {
    // a -> b -> c -> a (a cycle), d refers to itself, e is never named.
    FILE* f = stream_of(module("a", {"_a"}, {"_b"}) + module("b", {"_b"}, {"_c"}) + module("c", {"_c"}, {"_a"}) +
                        module("d", {"_d"}, {"_d"}) + module("e", {"_e"}, {}));
    read_library_index(f);
    ASSERT_EQ(diagnostics.error_count, 0);
    // Each call takes a list of references, here a single symbol. From _b the marking goes to b,
    // then through _c to c and through _a back to a, whose reference to _b leads to a module
    // already marked. The walk has to end there, and likewise at d, which names itself.
    mark_needed_modules(parse_library_symbol("S _b Ref0000\n"));
    mark_needed_modules(parse_library_symbol("S _d Ref0000\n"));
    std::string needed;
    for (LibraryModule* m = library_search.library_modules; m; m = m->next)
        if (m->needed) needed += m->name;
    // The letters come out in archive order, whatever the order of marking. Only e is missing,
    // since nothing refers to it.
    EXPECT_EQ(needed, "abcd");
    std::fclose(f);
}

TEST_F(LibrarySearch, ObjectDefinitionKeepsModuleOut) {
    FILE* object = stream_of(
        "H 1 areas 2 global symbols\nM main\nS _main Def0000\nS _helper Def0002\n"
        "S _puts Ref0000\n  S _indented Ref0000\n");
    // The object both defines and refers to symbols. _helper is only defined there, so it gives no
    // reason to take the module of the same name, while _puts and the indented symbol are open
    // references.
    scan_object_symbols(object);
    std::fclose(object);
    FILE* f = stream_of(module("helper", {"_helper"}, {}) + module("puts", {"_puts"}, {}) +
                        module("indented", {"_indented"}, {}));
    read_library_index(f);
    mark_needed_modules(library_search.object_references);
    std::string needed;
    for (LibraryModule* m = library_search.library_modules; m; m = m->next)
        if (m->needed) needed += m->name + " ";
    EXPECT_EQ(needed, "puts indented ");  // blanks before the S, as the passes read it
    std::fclose(f);
}

TEST_F(LibrarySearch, LongChainDoesNotExhaustTheStack) {
    std::string text;
    const int n = 5000;
    for (int i = 0; i < n; ++i)
        text += ".start\nH\nM m" + std::to_string(i) + "\nS _f" + std::to_string(i) + " Def\nS _f" +
                std::to_string(i + 1) + " Ref\n.end\n";
    FILE* f = stream_of(text);
    read_library_index(f);
    mark_needed_modules(parse_library_symbol("S _f0 Ref\n"));
    int needed = 0;
    for (LibraryModule* m = library_search.library_modules; m; m = m->next) needed += m->needed;
    EXPECT_EQ(needed, n);
    std::fclose(f);
}

TEST_F(LibrarySearch, WritesNeededModulesWithoutTheirMarkers) {
    std::string long_line = "T " + std::string(400, '1') + "\n";
    FILE* f = stream_of(".start junk\nH\nM one\n" + long_line + ".end junk\n" + module("two", {"_two"}, {}) +
                        ".start\nH\nM three\nT 03\n.end\n");
    read_library_index(f);
    ASSERT_EQ(diagnostics.error_count, 0);
    // The first and third modules are marked by hand, so this test depends on the writing alone
    // and not on the marking. Text behind ".start" or ".end" on the same line belongs to the
    // marker and must not reach the output.
    library_search.library_modules->needed = true;
    library_search.library_modules->next->next->needed = true;
    FILE* out = std::tmpfile();
    write_needed_modules(out);
    std::rewind(out);
    std::string written;
    // The character is kept in an int so that a byte of 0xFF is not mistaken for EOF.
    for (int c; (c = std::getc(out)) != EOF;) written.push_back(static_cast<char>(c));
    EXPECT_EQ(written, "H\nM one\n" + long_line + "H\nM three\nT 03\n");
    std::fclose(out);
    std::fclose(f);
}

TEST_F(LibrarySearch, WalkReplacesArchivesByTheExtraction) {
    std::string crt = write("crtAVR.o", "H 1 areas 1 global symbols\nM crt\nS _main Ref0000\n");
    std::string main = write("main.o", "H 1 areas 2 global symbols\nM main\nS _main Def0000\nS _printf Ref0000\n");
    std::string lib = write("libcAVR.a", module("printf", {"_printf"}, {"_putchar"}) +
                                             module("unused", {"_unused"}, {}) + module("putchar", {"_putchar"}, {}));
    // The archive stands before main.o, which holds the only reference to _printf. It is searched
    // with the references of all objects, so the position of an archive in the list does not
    // decide what is found.
    InputFile* list = list_of({crt, lib, main});
    std::string errors;
    EXPECT_EQ(scan(list, &errors), -1) << errors;
    EXPECT_EQ(errors, "");
    std::vector<std::string> names = names_of(list);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], crt);
    EXPECT_EQ(names[1], main);
    // The archive's entry is gone, and the extraction is added behind the objects. It holds
    // printf, and also putchar, which only printf refers to.
    EXPECT_EQ(names[2], library_search.extraction_file);
    // A match of rfind at position 0 means that the path begins with the private temporary
    // directory.
    EXPECT_EQ(names[2].rfind(tmpdir_ + "/", 0), 0u) << names[2];
    EXPECT_EQ(list->next->next->kind, INPUT_LIBRARY_EXTRACT);
    std::string extracted = read_file(names[2]);
    std::size_t at_printf = extracted.find("M printf\n");
    std::size_t at_putchar = extracted.find("M putchar\n");
    EXPECT_NE(at_printf, std::string::npos);
    EXPECT_NE(at_putchar, std::string::npos);
    EXPECT_LT(at_printf, at_putchar);
    EXPECT_EQ(extracted.find("unused"), std::string::npos);
    EXPECT_EQ(extracted.find(".start"), std::string::npos);
}

TEST_F(LibrarySearch, WalkWithoutArchivesAddsNothing) {
    // The upper case ending is deliberate input: ".O" has to be accepted as an object file just
    // like ".o".
    std::string main = write("MAIN.O", "H 1 areas 0 global symbols\nM main\n");
    InputFile* list = list_of({main});
    std::string errors;
    EXPECT_EQ(scan(list, &errors), -1) << errors;
    EXPECT_EQ(names_of(list), std::vector<std::string>{main});
    // Without an archive there is no extraction file, so the list comes back as it was.
    EXPECT_TRUE(library_search.extraction_file.empty());
}

TEST_F(LibrarySearch, ArchiveFoundInTheLibraryDirectory) {
    write("libm.a", module("sqrt", {"_sqrt"}, {}));
    std::string main = write("main.o", "H\nM main\nS _sqrt Ref0000\n");
    settings.library_dir = dir_ + "/";
    // Neither archive exists under the name given here; both are found by putting the library
    // directory in front. The doubled slash this gives for "/libm.a" does no harm in a path.
    InputFile* list = list_of({main, "/libm.a", "LIBX.A"});
    write("LIBX.A", module("x", {"_x"}, {}));
    std::string errors;
    EXPECT_EQ(scan(list, &errors), -1) << errors;
    // Two archives share one extraction file, which leaves main.o and that file. Only sqrt is
    // looked for in it, as nothing refers to _x.
    ASSERT_EQ(names_of(list).size(), 2u);
    EXPECT_NE(read_file(library_search.extraction_file).find("M sqrt\n"), std::string::npos);
}

TEST_F(LibrarySearch, WalkStopsAtTheFirstError) {
    struct Case {
        std::vector<std::string> names;
        const char* message;
    } cases[] = {
        {{"prog.obj", "main.o"}, "!ERROR unknown file type 'prog.obj'\n"},
        {{"lib"}, "!ERROR unknown file type 'lib'\n"},
        {{"missing.o"}, "!ERROR can't open file 'missing.o'\n"},
        {{"nowhere.a", "lib"}, "!ERROR can't open file 'nowhere.a'\n"},
    };
    // The names are handled in list order, and the first fault ends the walk with status 1. So the
    // missing main.o behind "prog.obj" is not mentioned, and "nowhere.a" is reported before the
    // unknown type of "lib".
    for (const Case& c : cases) {
        reset_state();
        settings.library_dir = dir_ + "/";
        InputFile* list = list_of(c.names);
        std::string errors;
        EXPECT_EQ(scan(list, &errors), 1);
        EXPECT_EQ(errors, c.message);
    }
}

TEST_F(LibrarySearch, UnreadableInputsAreErrors) {
    struct Case {
        const char* name;
        const char* message;  // @ stands for the path
    } cases[] = {
        {"dir.o", "!ERROR can't read file '@'\n"},
        {"dir.a", "!E @(0): can't read file '@'\n"},
    };
    for (const Case& c : cases) {
        reset_state();
        std::string path = dir_ + "/" + c.name;
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        InputFile* list = list_of({path});
        std::string errors;
        EXPECT_EQ(scan(list, &errors), 1);
        std::string expected = c.message;
        for (std::size_t at; (at = expected.find('@')) != std::string::npos;) expected.replace(at, 1, path);
        EXPECT_EQ(errors, expected);
    }
}

TEST_F(LibrarySearch, ErrorInALaterArchiveLeavesNoTemporaryFile) {
    std::string good = write("good.a", module("g", {"_g"}, {}));
    std::string bad = write("bad.a", "not an archive\n");
    // The good archive comes first, so that the walk has already dealt with one archive when the
    // second one fails.
    InputFile* list = list_of({good, bad});
    std::string errors;
    EXPECT_EQ(scan(list, &errors), 1);
    EXPECT_EQ(errors, "!E " + bad + "(1): bad library file, module start expected\n");
    // TearDown checks that the temporary directory is empty again.
}

TEST_F(LibrarySearch, UncreatableTemporaryFileIsReported) {
    // TearDown puts the old TMPDIR back, so this setting ends with the test.
    setenv("TMPDIR", (dir_ + "/no-such-dir").c_str(), 1);
    std::string lib = write("libm.a", module("m", {"_m"}, {}));
    InputFile* list = list_of({lib});
    std::string errors;
    EXPECT_EQ(scan(list, &errors), 1);
    // No object refers to _m, and still the temporary file is asked for: an archive in the list is
    // enough, whether or not a module of it is needed. Only the start of the message is compared,
    // as the file name behind the directory is not fixed.
    EXPECT_NE(errors.find("!ERROR can't open temporary file '" + dir_ + "/no-such-dir/"), std::string::npos) << errors;
}

}  // namespace
