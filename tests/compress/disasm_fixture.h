#pragma once
// Shared set-up of the disassembler tests: a clean decoder state, an owned
// segment filled with given words, and a symbol table the test controls.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "compress/compressor.h"
#include "compress/disassembler.h"
#include "link/settings.h"

struct FakeLink {
    // word address -> from_library
    static std::map<uint32_t, bool>& text_symbols() {
        static std::map<uint32_t, bool> symbols;
        return symbols;
    }
    static std::map<uint32_t, int32_t>& deferred() {
        static std::map<uint32_t, int32_t> targets;
        return targets;
    }
    static bool text_symbol_at(uint32_t address, bool* from_library) {
        auto it = text_symbols().find(address);
        if (it == text_symbols().end()) return false;
        if (from_library) *from_library = it->second;
        return true;
    }
    static int32_t branch_target_at(uint32_t byte_address) {
        auto it = deferred().find(byte_address);
        return it == deferred().end() ? -1 : it->second;
    }
};

class DisasmTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings = DriverSettings{};
        compressor.call_width = 2;
        disasm = DisasmState{};
        disasm.text_symbol_at = &FakeLink::text_symbol_at;
        disasm.branch_target_at = &FakeLink::branch_target_at;
        FakeLink::text_symbols().clear();
        FakeLink::deferred().clear();
    }
    void TearDown() override { disasm = DisasmState{}; }

    // A segment of `size` words at start_pc, the given words at its start.
    static CodeSegment make(uint32_t start_pc, std::vector<uint16_t> words, uint32_t size = 0) {
        if (size < words.size()) size = uint32_t(words.size());
        CodeSegment s;
        init_segment(s, size, start_pc, CodeWords::owned(size));
        for (std::size_t i = 0; i < words.size(); ++i) s.code.set(i, words[i]);
        return s;
    }

    // Decodes the instruction at pc; *length receives its length when given.
    static std::string decode(CodeSegment& s, uint32_t pc, int* length = nullptr) {
        std::string text;
        int n = disasm_instruction(pc, s, text);
        if (length) *length = n;
        return text;
    }
};
