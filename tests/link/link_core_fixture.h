#pragma once
// Shared fixture of the link-core unit tests: a clean link state, object lines
// fed through the real dispatcher, and the between-pass steps of a link.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/areas.h"
#include "link/definitions.h"
#include "link/diagnostics.h"
#include "link/dispatch.h"
#include "link/intel_hex.h"
#include "link/line_reader.h"
#include "link/link_state.h"
#include "link/load_image.h"
#include "link/passes.h"
#include "link/relocate.h"
#include "link/settings.h"
#include "link/symbols.h"
#include "util/fatal.h"
#include "util/records.h"

class LinkCoreTest : public ::testing::Test {
public:
    void SetUp() override { reset_link_state(); }
    void TearDown() override { reset_link_state(); }

    // Dispatches lines as one pass does, from the start of the header list
    // (the real pass reads them from the input files).
    static void feed_pass(int pass, const std::vector<std::string>& lines) {
        settings.current_pass = pass;
        reader.current_header = nullptr;
        reader.radix = 10;
        for (const std::string& line : lines) {
            reader.line_buffer = line;
            dispatch_line();
        }
    }
    static void pass_one(const std::vector<std::string>& lines) { feed_pass(0, lines); }
    static void pass_two(const std::vector<std::string>& lines) { feed_pass(1, lines); }

    // Both passes over one module's lines, with the steps between them.
    static void link(const std::vector<std::string>& lines) {
        pass_one(lines);
        between_passes();
        pass_two(lines);
    }

    static uint32_t value_of(const char* name) {
        Symbol* s = find_symbol(name, false);
        EXPECT_NE(s, nullptr) << name;
        return s ? symbol_value(s) : 0;
    }

    static const LoadImage& image() { return *find_load_image(0); }
    static std::string image_bytes(uint32_t from, uint32_t count) {
        std::string out;
        char buf[4];
        for (uint32_t i = 0; i < count; ++i) {
            std::snprintf(buf, sizeof buf, "%02X", image().data[from + i]);
            out += buf;
        }
        return out;
    }
};
