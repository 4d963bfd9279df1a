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

#include "link/areas.h"
#include "link/diagnostics.h"
#include "link/jump_stubs.h"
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
    // Jump stubs hold code addresses the rewriting would have to follow, and
    // it does not yet: rather no compression than a stub into moved code.
    if (jump_stubs.segment && !jump_stubs.targets.empty()) {
        std::fprintf(stderr,
                     "!W warning: Code Compressor not run: %zu jump stubs (gs() above 128 KiB) hold code "
                     "addresses it does not rewrite\n",
                     jump_stubs.targets.size());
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
    select_call_width(state->vectors);
    disasm_vectors(state->vectors, state->text);
    mark_entry_targets(state->vectors, state->func_lit, state->text);
    mark_regions(state->text);
    const bool listings = settings.diag_level >= 1;
    // replace_extension gives a shared buffer: each name is copied at once.
    std::string dis_name = listings ? replace_extension(output_base, ".dis") : std::string();
    disasm_segment(state->text, listings ? dis_name.c_str() : nullptr);
    if (listings) {
        std::string mini_name = replace_extension(output_base, ".mini");
        compressor.mini_listing.reset(std::fopen(mini_name.c_str(), "w"));
    }
    // The stages below plug in here, in this order; until they exist the run ends
    // after the analysis and the link goes on uncompressed.
    // TODO relaxation (relax_long_branches): every CALL/JMP whose target an
    // RCALL/RJMP reaches becomes one, its second word a deleted NOP.
    // TODO target map (build_target_map): every WI_TARGET word as the marks stand now.
    // TODO repeat search: the symbol text of the text, its suffix tree, and the
    // candidate repeats enumerated from the tree's root.
    // TODO selection: the repeats chosen without overlap; when none keeps two
    // occurrences, "no worthwhile duplicate found\n" and no compression.
    // TODO procedure building (build_procedures, build_occurrences): one procedure
    // per chosen repeat, ending with RET; the occurrences and the saving, and
    // "Sorry. No code saving ..." when there is none.
    // TODO new text (build_new_text): the text with every occurrence replaced by a
    // call and every branch, jump and call re-encoded, then the procedures.
    // TODO vectors and function table (rewrite_entries): their entries pointed into
    // the new text; then the entry marks and the ".ds2" listing of the new text,
    // and the state's new_text and procs_start.
    return nullptr;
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

void reset_compressor_state() {
    compressor = CompressorGlobals{};
    disasm = DisasmState{};
}
