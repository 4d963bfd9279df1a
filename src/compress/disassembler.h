#pragma once
#ifndef QLINK_LAYER_COMPRESS
#error "a header of the compressor, included from a layer below it"
#endif
// The AVR disassembler of the Code Compressor.
//
// The compressor moves code around, so it must know every instruction of the
// linked program: how long it is, whether it calls, jumps, branches, returns,
// pushes, pops or skips, and where it transfers control. Every word that some
// transfer names is a control-flow target, and a target can never disappear
// inside an abstracted sequence. The decoder records all of this per word in a
// WordInfo and, at a raised diagnostic level, writes an assembler-like listing.
//
// All addresses here are AVR word addresses (program memory is addressed in
// 16-bit words). Segments over the linked program look straight into the load
// image, so a word the decoder rewrites (a folded deferred jump) changes the
// image itself.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Per-word analysis flags.
enum : uint32_t {
    WI_CALL = 1u << 0,
    WI_BRANCH = 1u << 1,
    WI_JUMP = 1u << 2,
    WI_TARGET = 1u << 3,
    WI_RETURN = 1u << 4,
    WI_NOP = 1u << 5,
    WI_PROC_CALL = 1u << 6,
    WI_DELETED = 1u << 7,
    WI_EXCLUDED = 1u << 8,
    WI_SECOND_WORD = 1u << 9,
    WI_PUSH = 1u << 10,
    WI_POP = 1u << 11,
    WI_REGION_BEGIN = 1u << 12,
    WI_REGION_END = 1u << 13,
    WI_LONG = 1u << 14,
    WI_SKIP = 1u << 15,
    WI_SKIPPED = 1u << 16,
    WI_IGNORE = 1u << 17,
    WI_HIGH = 1u << 18,
};

struct WordInfo {
    uint32_t flags = 0;
    uint8_t words = 0;  // instruction length in words, valid at an instruction start

    bool has(uint32_t flag) const { return (flags & flag) != 0; }
    void set(uint32_t flag) { flags |= flag; }
    void clear(uint32_t flag) { flags &= ~flag; }
};

// The code words of a segment: either a window into the load image's bytes
// (little-endian words, as the AVR stores them) or an array the segment owns.
// Reads past the readable words give 0, so a two-word instruction at the end
// of a segment never reads outside the memory behind it.
class CodeWords {
public:
    CodeWords() = default;

    // A window of `readable` words starting at `bytes` (not owned).
    static CodeWords view(uint8_t* bytes, uint32_t readable);
    // An owned, zero-filled array of `count` words.
    static CodeWords owned(uint32_t count);

    uint16_t operator[](std::size_t i) const { return get(i); }
    uint16_t get(std::size_t i) const;
    void set(std::size_t i, uint16_t value);
    uint32_t readable() const { return readable_; }
    bool empty() const { return readable_ == 0; }

private:
    uint8_t* base() { return external_ ? external_ : storage_.data(); }
    const uint8_t* base() const { return external_ ? external_ : storage_.data(); }

    uint8_t* external_ = nullptr;
    std::vector<uint8_t> storage_;
    uint32_t readable_ = 0;
};

struct CodeSegment {
    uint32_t size = 0;
    uint32_t start_pc = 0;
    CodeWords code;
    std::vector<WordInfo> info;
    std::vector<std::string> listing;  // decoded text, only while a listing is written
    std::vector<int32_t> target;       // transfer target minus start_pc
    std::vector<uint16_t> ref_count;
    std::vector<int32_t> new_pc;

    bool contains(int64_t pc) const { return pc >= start_pc && pc < int64_t(start_pc) + size; }
};

// Gives the segment `size` words at `start_pc` over `code`, with zero-filled
// analysis arrays: all of them, or only `info` and `target` when !all_arrays.
void init_segment(CodeSegment& segment, uint32_t size, uint32_t start_pc, CodeWords code, bool all_arrays = true);

// What the decoder asks the rest of the link. The defaults ask the symbol table
// and the branch-target table; a unit test can answer instead.
using TextSymbolQuery = bool (*)(uint32_t word_address, bool* from_library);
using BranchTargetQuery = int32_t (*)(uint32_t byte_address);
using ExactLongQuery = bool (*)(uint32_t byte_address);

struct DisasmState {
    // Set only while disasm_vectors runs: vector entries resolve their far
    // targets against the text, not against the vector area.
    CodeSegment* reference_segment = nullptr;
    TextSymbolQuery text_symbol_at = nullptr;      // null: the symbol table
    BranchTargetQuery branch_target_at = nullptr;  // null: the branch-target table
    ExactLongQuery exact_long_at = nullptr;        // null: the link's table of whole JMP/CALL addresses
    // Set while the compressor's own text is decoded: it wrote every address
    // in full, so no address needs the wrap or high-memory rules.
    bool exact_addresses = false;
    // Cleared while a segment is decoded without a listing: nothing reads the
    // instruction texts then, and formatting them is most of a decode's time.
    bool texts_wanted = true;
};

extern DisasmState disasm;

// isTextAreaSymbol, or the test's answer in its place.
bool query_text_symbol(uint32_t word_address, bool* from_library);

// Decodes the instruction at word address pc of the segment into text; sets its
// flags and target and may rewrite the word. Returns its length in words.
int disasm_instruction(uint32_t pc, CodeSegment& segment, std::string& text);

// Decodes the whole segment; with a listing name also writes the listing
// (a name that cannot be written abandons the compressor run).
void disasm_segment(CodeSegment& segment, const char* listing_name);

// Decodes the interrupt vectors, resolving their targets against the text.
void disasm_vectors(CodeSegment& vectors, CodeSegment& text);

// Records a control transfer at pc to the absolute word address target.
void record_target(CodeSegment& segment, uint32_t pc, int64_t target);

// Marks the word at `index` of the segment as a control-flow target and counts
// one more reference to it.
void mark_target_word(CodeSegment& segment, std::size_t index);

// The wrap rules of an RJMP/RCALL target on an 8 KB device.
int32_t resolve_wrap_target(uint32_t pc, int32_t raw_target, const CodeSegment& segment, bool is_rjmp);

// The high-memory rules of a CALL/JMP target above 128 KB of program memory.
// Sets *warned when it has already printed the outside-of-text warning.
uint32_t resolve_far_target(uint32_t pc, uint32_t k, bool is_call, const CodeSegment& reference, bool* warned);

// "  Please contact ...\n", printed after every warning that names an internal error.
void print_support_contact();

// Whether a deferred RJMP/RCALL at word pc can be folded to reach target. Outside
// wrap mode a displacement beyond 12 bits would make the folded word jump
// elsewhere, so that is reported as an error (as a link without -O reports it).
bool deferred_jump_reaches(uint32_t pc, int64_t target);
