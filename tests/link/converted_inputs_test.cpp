// Inputs that arrive as ELF: converted once through the installed converter,
// then read as text by the library search and both passes; every other input
// is read as it is.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "link/converted_inputs.h"
#include "link/diagnostics.h"
#include "link/input_files.h"
#include "link/input_texts.h"
#include "link/library_search.h"
#include "link/line_reader.h"
#include "link/link_state.h"
#include "link/load_image.h"
#include "link/passes.h"
#include "link/settings.h"
#include "link/symbols.h"
#include "util/fatal.h"
#include "util/records.h"
#include "util/temp_files.h"

namespace {

const std::string ELF_BYTES = std::string(
                                  "\x7f"
                                  "ELF\x01\x01\x01",
                                  7) +
                              std::string(40, '\0');
const std::string ARCHIVE_BYTES = "!<arch>\n/               0           0     0     0       4         `\n\0\0\0\0";

// What the stand-in converter was asked and what it answers.
struct Calls {
    std::vector<std::string> names;
    std::vector<bool> as_library;
};
// Global because the converter is a free function and has no other way to report to the test.
// SetUp empties it before each test.
Calls calls;

// Records the call before anything else, so a refused input is counted too. The answer depends on
// the file's name and bytes and not on as_library, so a wrong flag shows up in the recorded calls
// alone. In a message, true as the last value makes it a warning and false an error.
ConvertedText fake_converter(const std::string& name, std::span<const uint8_t> bytes, bool as_library) {
    calls.names.push_back(name);
    calls.as_library.push_back(as_library);
    ConvertedText out;
    if (name.find("refused") != std::string::npos) {
        out.messages.push_back({name + "(x.o)", "no good", false});
        out.failed = true;
        return out;
    }
    out.messages.push_back({name, "section dropped", true});
    // The size is tested first, since shorter inputs have no eight bytes to copy.
    const bool archive = bytes.size() >= 8 && std::string(bytes.begin(), bytes.begin() + 8) == "!<arch>\n";
    if (archive) {
        // A library with one module between .start and .end. It defines _lib, which the object
        // text below merely refers to, so the search has a reason to extract it.
        out.text =
            ".start\nXL\nH 1 areas 1 global symbols\nM lib\nA text size 2 flags 0\nS _lib Def0000\n"
            "T 00 00 33 44\nR 00 00 00 00\n.end\n";
    } else {
        out.text =
            "XL\nH 1 areas 2 global symbols\nM conv\nA text size 2 flags 0\nS _conv Def0000\n"
            "S _lib Ref0000\nT 00 00 11 22\nR 00 00 00 00\n";
    }
    return out;
}

class ConvertedInputs : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp puts the final name into the template itself.
        char tmpl[] = "/tmp/qlink-converted-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // An empty string stands for a variable that was not set, and TearDown then removes it
        // again.
        saved_tmpdir_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        setenv("TMPDIR", dir_.c_str(), 1);
        reset_link_state();
        calls = Calls{};
        converted_inputs.converter = fake_converter;
    }
    void TearDown() override {
        // Runs while the directory still exists and TMPDIR still points to it; the directory
        // itself goes last.
        remove_temp_files();
        reset_link_state();
        if (saved_tmpdir_.empty()) unsetenv("TMPDIR");
        else setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    std::string write(const std::string& name, const std::string& bytes) {
        std::string path = dir_ + "/" + name;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is handed out.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // The whole link up to the image: the library search and both passes.
    static std::string link(const std::vector<std::string>& names) {
        InputFile** tail = &reader.input_list;
        for (const std::string& n : names) append_input_file_at(tail, n, INPUT_OBJECT);
        settings.flash_end = 0xFFFF;
        testing::internal::CaptureStderr();
        try {
            // The search extends the inputs by the library modules needed, pass 0 collects areas
            // and symbols, the step between gives them addresses, and pass 1 stores the bytes.
            // None of these can change places.
            scan_input_files(reader.input_list);
            run_pass(0);
            between_passes();
            // A fatal error ends the link but not the helper: capturing must be stopped in either
            // case, and the messages so far are what the caller wants to see.
            run_pass(1);
        } catch (const FatalExit&) {
        }
        return testing::internal::GetCapturedStderr();
    }
    std::string dir_, saved_tmpdir_;
};

TEST_F(ConvertedInputs, AnElfObjectIsConvertedOnceAndReadByEveryStep) {
    std::string elf = write("main.o", ELF_BYTES);
    std::string lib = write("libx.a", ARCHIVE_BYTES);
    std::string errors = link({elf, lib});
    // Several steps read these files, yet each name is recorded once.
    EXPECT_EQ(calls.names, (std::vector<std::string>{elf, lib}));
    EXPECT_EQ(calls.as_library, (std::vector<bool>{false, true}));
    EXPECT_EQ(errors, "!W warning: " + elf + ": section dropped\n!W warning: " + lib + ": section dropped\n");
    EXPECT_EQ(diagnostics.error_count, 0);
    ASSERT_NE(find_symbol("_conv", false), nullptr);
    ASSERT_NE(find_symbol("_lib", false), nullptr);  // the archive's module was needed and extracted
    // The object alone would leave _lib referenced but undefined, so the flag proves that the
    // archive's module was read.
    EXPECT_TRUE(find_symbol("_lib", false)->flags & S_DEFINED);
    const LoadImage* image = find_load_image(0);
    EXPECT_EQ(image->data[0], 0x11);
    // The object's two bytes lie at 0 and 1, and the library's follow in the same area at 2.
    EXPECT_EQ(image->data[2], 0x33);
}

TEST_F(ConvertedInputs, ARefusedInputIsAnErrorNamingIt) {
    std::string refused = write("refused.o", ELF_BYTES);
    std::string errors = link({refused});
    EXPECT_EQ(errors, "!ERROR " + refused + "(x.o): no good\n");
    EXPECT_EQ(diagnostics.error_count, 1);
}

TEST_F(ConvertedInputs, TextInputsAreNotConverted) {
    // A first "!" line, a first byte like the ELF magic's, a text shorter than
    // either magic, and an empty file: all read as text.
    std::string bang = write("bang.o",
                             "!b text:0x100\nXL\nH 1 areas 1 global symbols\nM bang\nA text size 2 flags 0\n"
                             "S _bang Def0000\nT 00 00 55 66\nR 00 00 00 00\n");
    // The literal is split because E is a hex digit and would otherwise become part of the \x7f
    // escape.
    std::string odd = write("odd.o",
                            "\x7f"
                            "EL\nH 1 areas 0 global symbols\nM odd\n");
    std::string shorter = write("short.o", "!<ar");
    std::string empty = write("empty.o", "");
    std::string errors = link({bang, odd, shorter, empty});
    EXPECT_TRUE(calls.names.empty());
    EXPECT_EQ(errors, "");
    // The address comes from the file's first line, so that line was read and not taken for a
    // magic or skipped.
    EXPECT_EQ(symbol_value(find_symbol("_bang", false)), 0x100u);
    EXPECT_EQ(find_load_image(0)->data[0x100], 0x55);
    ASSERT_NE(reader.header_list, nullptr);
    // The short and the empty file have no H line and add no header, so odd follows bang directly.
    ASSERT_NE(reader.header_list->next, nullptr);
    EXPECT_EQ(reader.header_list->next->module_name, "odd");
}

TEST_F(ConvertedInputs, APipeIsReadWholeAndNotKept) {
    // A stream that cannot be read twice (a pipe): its whole text is read.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Shares its first five bytes with the archive magic. The reader has to look at them to
    // decide, and since a pipe cannot be rewound, it must keep them for the text.
    const std::string text = "!<arcX\nH 1 areas 0 global symbols\n";
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // Without closing the writing end the reader would wait for more input and never reach the end
    // of the file.
    close(fds[1]);
    InputFile entry;
    entry.name = "pipe.o";
    const InputText* read = load_input_text(&entry, fdopen(fds[0], "r"), false);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->bytes, text);
    EXPECT_FALSE(read->read_failed);
    // Not kept: a later reading opens the pipe again, as it always did.
    EXPECT_EQ(cached_input_text(&entry), nullptr);
    EXPECT_TRUE(calls.names.empty());
}

TEST_F(ConvertedInputs, WithoutAConverterElfIsReadAsText) {
    converted_inputs.converter = nullptr;
    std::string elf = write("main.o", ELF_BYTES);
    link({elf});
    EXPECT_TRUE(calls.names.empty());
    // Three bytes are too few for the four of the ELF magic. The two calls below pass exactly as
    // many bytes as their magic needs.
    EXPECT_FALSE(is_convertible(reinterpret_cast<const uint8_t*>("\x7f"
                                                                 "EL"),
                                3));
    EXPECT_TRUE(is_convertible(reinterpret_cast<const uint8_t*>(ELF_BYTES.data()), 4));
    EXPECT_TRUE(is_convertible(reinterpret_cast<const uint8_t*>(ARCHIVE_BYTES.data()), 8));
}

}  // namespace
