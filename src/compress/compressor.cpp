// The compressor's driver: set-up over the linked program, the run's steps in
// their fixed order, and the marks that protect entry points and regions.
//
// Three segments look into the flash load image: the interrupt vectors, the
// function-address table (the words between "__func_lit_start" and
// "__func_lit_end", which hold word addresses of functions called indirectly)
// and the text. Vector entries and table entries name text words from outside
// the text, so those words must be marked as targets before anything moves.
// Code between a "$cb$" and the next "$ce$" marker symbol may never be
// abstracted. On a reduced core (the device file defines "__AVR_TINY__") the
// compressor declines with a warning.

#include "compress/compressor.h"

#include "avr/encodings.h"

#include <cstdio>
#include <string>

#include "compress/code_address_sites.h"
#include "compress/entries.h"
#include "compress/new_text.h"
#include "compress/occurrences.h"
#include "compress/procedures.h"
#include "compress/relaxation.h"
#include "compress/repeat_search.h"
#include "compress/selection.h"
#include "compress/stack_safety.h"
#include "compress/target_map.h"
#include "link/areas.h"
#include "link/diagnostics.h"
#include "link/load_image.h"
#include "link/relocate.h"
#include "link/settings.h"
#include "link/symbols.h"
#include "util/failures.h"
#include "util/file_names.h"
#include "util/records.h"

CompressorGlobals compressor;

namespace {

constexpr const char* MODULE = "optimize";
constexpr const char* REDUCED_CORE_SYMBOL = "__AVR_TINY__";

void mark_word(CodeSegment& text, int64_t a) { mark_target_word(text, std::size_t(a - text.start_pc)); }

// A segment over the image bytes [first_byte, first_byte + 2 * size); false
// when that range does not lie inside the image.
bool image_segment(CodeSegment& segment, LoadImage* image, uint32_t first_byte, uint32_t size, bool all_arrays) {
    uint64_t end = uint64_t(first_byte) + 2 * uint64_t(size);
    if (size != 0 && end > image->data.size()) return false;
    uint8_t* bytes = first_byte < image->data.size() ? image->data.data() + first_byte : nullptr;
    uint32_t readable = bytes ? uint32_t((image->data.size() - first_byte) / 2) : 0;
    init_segment(segment, size, first_byte / 2, CodeWords::view(bytes, readable), all_arrays);
    return true;
}

// An area that shares the text's code ranges and has bytes inside the text:
// first fit places a segment of a later area in the rest of an earlier page
// while the text goes on in the next one, so the text's span then holds
// constant data too, which the compressor would read and move as code.
const Area* area_inside_text(uint32_t text_start, uint32_t text_end) {
    const Area* text = find_area("text");
    if (!text || !text->address_range) return nullptr;
    for (const Area* a = area_table.area_list; a; a = a->next) {
        if (a == text || a->address_range != text->address_range) continue;
        for (const AreaSegment* s = a->segments; s; s = s->next)
            if (s->size != 0 && !s->removed && s->addr < text_end && s->addr + s->size > text_start) return a;
    }
    return nullptr;
}

}  // namespace

[[noreturn]] void compressor_abort() { throw CompressorAbort{}; }

CompressorState* compressor_setup() {
    Area* vector_area = find_area("vector");
    if (!vector_area) return nullptr;
    uint32_t lit_start = 0, lit_end = 0, text_start = 0, text_end = 0;
    if (!lookup_symbol_value("__func_lit_start", &lit_start) || !lookup_symbol_value("__func_lit_end", &lit_end) ||
        !lookup_symbol_value("__text_start", &text_start) || !lookup_symbol_value("__text_end", &text_end))
        return nullptr;
    // The reduced core (avrtiny) gives some words other meanings (its LDS and
    // STS are one word, where the full set has LDD and STD) and lacks many
    // instructions; the decoder reads the full set, and a wrongly decoded
    // instruction must never be rewritten. Its device file says so.
    uint32_t reduced_core = 0;
    if (lookup_symbol_value(REDUCED_CORE_SYMBOL, &reduced_core) && reduced_core != 0) {
        std::fprintf(stderr,
                     "!W warning: Code Compressor not run: the device has the reduced core (%s), whose "
                     "instructions the decoder does not read\n",
                     REDUCED_CORE_SYMBOL);
        return nullptr;
    }
    LoadImage* image = find_load_image(0);
    if (!image) return nullptr;

    auto* state = new_record<CompressorState>();
    // A reversed or out-of-image range would make the segments read memory that
    // is not there; refuse it plainly instead.
    struct Range {
        const char* what;
        uint32_t first, last;
    };
    for (const Range& r :
         {Range{"vector", vector_area->addr, vector_area->addr + vector_area->size},
          Range{"__func_lit_start", lit_start, lit_end}, Range{"__text_start", text_start, text_end}}) {
        if (r.last < r.first || r.last > image->data.size()) {
            set_message_source(nullptr);  // no input line is being read any more
            emit_error("Code Compressor: the range of %s (%#x to %#x) is not a range of the code image", r.what,
                       r.first, r.last);
            return nullptr;
        }
    }
    // Code moves in whole words: a text that begins or ends inside a word
    // would be written back one byte off, or leave its last byte behind.
    if ((text_start | text_end) & 1) {
        std::fprintf(stderr,
                     "!W warning: Code Compressor not run: the text (%#x to %#x) does not begin and end on a "
                     "word boundary\n",
                     text_start, text_end);
        return nullptr;
    }
    if (const Area* other = area_inside_text(text_start, text_end)) {
        std::fprintf(stderr,
                     "!W warning: Code Compressor not run: area '%s' has bytes inside the text (%#x to %#x), "
                     "which would be read as code\n",
                     other->name.c_str(), text_start, text_end);
        return nullptr;
    }
    bool made = image_segment(state->vectors, image, vector_area->addr, vector_area->size / 2, true) &&
                image_segment(state->func_lit, image, lit_start, (lit_end - lit_start) / 2, false) &&
                image_segment(state->text, image, text_start, (text_end - text_start) / 2, true);
    QLINK_CHECK(made);
    compressor.state = state;
    return state;
}

void select_call_width(const CodeSegment& vectors) {
    if (settings.wrap_size != 0) {
        compressor.call_width = 1;
    } else if (vectors.size == 0) {
        // No first entry to look at: devices above 8 KB have CALL and JMP.
        compressor.call_width = settings.flash_end >= avr::WRAP_FLASH_BYTES ? 2 : 1;
    } else {
        compressor.call_width = (vectors.code[0] >> 12) == 0x9 ? 2 : 1;
    }
}

void mark_entry_targets(CodeSegment& vectors, CodeSegment& func_lit, CodeSegment& text) {
    for (uint32_t i = 0; i < vectors.size;) {
        WordInfo& entry = vectors.info[i];
        if (!entry.has(WI_IGNORE) && entry.has(WI_JUMP)) {
            int64_t t = int64_t(vectors.target[i]) + vectors.start_pc;
            if (text.contains(t)) {
                mark_word(text, t);
            } else {
                std::fprintf(stderr,
                             "Warning - interrupt vector target outside of the text area.\n"
                             "  If this is intentional, please ignore this message.\n"
                             "  Otherwise, this may indicate an internal error.\n");
                print_support_contact();
                std::fprintf(stderr, "    vector %d start %#x size %d target %#x start %#x size %d\n", int(i),
                             vectors.start_pc, int(vectors.size), unsigned(t), text.start_pc, int(text.size));
                entry.set(WI_IGNORE);
            }
        }
        // A word the decoder never reached as an instruction start still moves on.
        i += entry.words ? entry.words : 1;
    }
    for (uint32_t i = 0; i < func_lit.size; ++i) {
        WordInfo& entry = func_lit.info[i];
        if (entry.has(WI_IGNORE)) continue;
        int64_t a = func_lit.code[i];
        if (!text.contains(a)) {
            int64_t high = a + avr::WORD_POINTER_REACH_WORDS;
            if (settings.flash_end >= avr::WORD_POINTER_REACH_BYTES && text.contains(high) &&
                query_text_symbol(uint32_t(high), nullptr)) {
                entry.set(WI_HIGH);
                a = high;
            } else {
                std::fprintf(stderr,
                             "Warning - indirect function target outside of the text area.\n"
                             "  If this is intentional, please ignore this message.\n"
                             "  Otherwise, this may indicate an internal error.\n");
                print_support_contact();
                std::fprintf(stderr, "  [index %d size %#x pc %#x text start %#x size %#x].\n", int(i), func_lit.size,
                             unsigned(a), text.start_pc, text.size);
                entry.set(WI_IGNORE);
            }
        }
        if (!entry.has(WI_IGNORE)) mark_word(text, a);
    }
}

void mark_regions(CodeSegment& text) {
    for_each_symbol([&](Symbol* s) {
        if (!s->segment || !s->segment->area || s->segment->area->name != "text") return;
        int64_t a = symbol_value(s) / 2;
        if (!text.contains(a)) return;
        WordInfo& word = text.info[std::size_t(a - text.start_pc)];
        if (s->flags & S_REGION_BEGIN) word.set(WI_REGION_BEGIN);
        else if (s->flags & S_REGION_END) word.set(WI_REGION_END);
    });
    auto begins = [&](uint32_t k) { return text.info[k].has(WI_REGION_BEGIN); };
    auto ends = [&](uint32_t k) { return text.info[k].has(WI_REGION_END); };
    uint32_t i = 0;
    while (i < text.size) {
        if (!begins(i)) {
            ++i;
            continue;
        }
        if (ends(i)) {
            // Both markers on one word: one region ends and the next begins here,
            // unless nothing ends it later, when it is an empty region.
            uint32_t later = i + 1;
            while (later < text.size && !ends(later)) ++later;
            text.info[i].set(WI_EXCLUDED);
            if (later == text.size) {
                ++i;
                continue;
            }
            ++i;
        }
        while (i < text.size && !ends(i)) {
            text.info[i].set(WI_EXCLUDED);
            ++i;
        }
        if (!(i < text.size)) internal_check_failed("i < text->size", MODULE, __LINE__);
        // The scan goes on at the region-end word itself, which stays included.
    }
}

TargetMap* compressor_run(CompressorState* state, const char* output_base, int32_t* saving) {
    *saving = 0;
    compressor.missing_target = false;
    CodeSegment& text = state->text;
    select_call_width(state->vectors);
    // A code address that could not follow the moved code: leave everything as linked.
    if (!code_address_sites_patchable(text)) return nullptr;
    disasm_vectors(state->vectors, text);
    mark_entry_targets(state->vectors, state->func_lit, text);
    mark_code_address_sites(text);
    mark_regions(text);
    const bool listings = settings.diag_level >= 1;
    // replace_extension gives a shared buffer: each name is copied at once.
    std::string dis_name = listings ? replace_extension(output_base, ".dis") : std::string();
    disasm_segment(text, listings ? dis_name.c_str() : nullptr);
    // The decoder found a jump that cannot be encoded: the link has failed.
    if (diagnostics.error_count != 0) return nullptr;
    if (listings) {
        std::string mini_name = replace_extension(output_base, ".mini");
        compressor.mini_listing.reset(std::fopen(mini_name.c_str(), "w"));
    }
    relax_long_branches(text);
    mark_stack_sensitive(text);
    TargetMap* map = build_target_map(text);

    RepeatList repeats;
    {
        RepeatSearch search;
        build_symbol_text(search, text);
        if (listings) suffixtree_stats(search.tree, stderr);
        create_repeat_table(search, text.size);
        enumerate_candidates(search, 0, 0);
        if (!select_repeats(text, *search.table, repeats)) {
            std::fputs("no worthwhile duplicate found\n", stderr);
            return nullptr;
        }
    }  // the candidate arena, the repeat table and the symbol text go here

    CodeSegment miniprocs;
    build_procedures(text, repeats, miniprocs);
    const OccurrenceList occurrences = build_occurrences(repeats);
    int64_t compression_saving = -int64_t(miniprocs.size);
    for (const Occurrence& o : occurrences) compression_saving += int64_t(o.length) - compressor.call_width;
    *saving = int32_t(compression_saving);
    if (compression_saving <= 0) {
        std::fputs("Sorry. No code saving from using the Code Compressor\n", stderr);
        return nullptr;
    }
    CodeSegment new_text;
    if (!build_new_text(text, miniprocs, occurrences, *map, new_text)) {
        *saving = 0;
        return nullptr;
    }
    rewrite_entries(state->vectors, state->func_lit, new_text, *map);
    if (listings) std::fputs("2nd disassembly\n", stderr);
    compressor.target_map = map;
    mark_entry_targets(state->vectors, state->func_lit, new_text);
    mark_code_address_targets(text, new_text);
    std::string ds2_name = listings ? replace_extension(output_base, ".ds2") : std::string();
    {
        // The compressor wrote every address of the new text in full.
        struct Exact {
            Exact() { disasm.exact_addresses = true; }
            ~Exact() { disasm.exact_addresses = false; }
        } exact;
        disasm_segment(new_text, listings ? ds2_name.c_str() : nullptr);
    }
    // A diagnostic run went on past targets the map lacked; its text is wrong.
    if (compressor.missing_target) compressor_abort();
    state->new_text = std::move(new_text);
    state->procs_start = text.start_pc + miniprocs.start_pc;
    return map;
}

void restore_deferred_jumps() {
    LoadImage* image = image_list.images;
    if (!image) return;
    const CompressorState* state = compressor.state;
    for (const BranchTarget& entry : relocation.branch_targets) {
        if (entry.key < 0 || uint64_t(entry.key) + 2 > image->data.size() || (entry.key & 1)) continue;
        const uint32_t pc = uint32_t(entry.key) / 2;
        // A compressed text and its vectors were rebuilt: nothing of theirs is left over.
        if (is_compressed() && state && (state->text.contains(pc) || state->vectors.contains(pc))) continue;
        uint8_t* at = image->data.data() + entry.key;
        const uint16_t word = uint16_t(at[0] | (at[1] << 8));
        if (word != avr::JMP && word != avr::CALL) continue;  // folded by the decoder
        if (!deferred_jump_reaches(pc, entry.value)) continue;
        const int64_t d = int64_t(entry.value) - pc - 1;
        const uint16_t folded = avr::encode_relative(word == avr::CALL ? avr::RCALL : avr::RJMP, d);
        at[0] = uint8_t(folded & 0xFF);
        at[1] = uint8_t(folded >> 8);
    }
}

bool is_compressed() { return compressor.compressed; }

uint32_t procedures_start() { return compressor.state ? compressor.state->procs_start : 0; }

void reset_compressor_state() {
    compressor = CompressorGlobals{};
    disasm = DisasmState{};
}
