// Marking, checking and patching the recorded code-address sites.

#include "compress/code_address_sites.h"

#include <algorithm>
#include <cstdio>

#include "avr/encodings.h"
#include "avr/relocation_modes.h"
#include "compress/compressor.h"
#include "compress/relinking.h"
#include "compress/target_map.h"
#include "link/areas.h"
#include "link/code_address_table.h"
#include "link/jump_stubs.h"
#include "link/load_image.h"
#include "link/settings.h"

namespace {

// Recorded targets are byte addresses while a CodeSegment counts words, hence the halving.
bool targets_text(const CodeSegment& text, const CodeAddressSite& site) { return text.contains(site.target / 2); }

// The steps run in a fixed order: halve, negate, then pick the byte, so a borrow from the negation
// reaches the upper bytes. With R_IMM_WORD, R_IMM_NEG and R_IMM_HI, 0x1234 becomes 0x091A, then
// 0xFFFFF6E6, and yields 0xF6.
uint32_t immediate_value(uint32_t byte_address, uint32_t mode) {
    uint32_t v = byte_address;
    if (mode & R_IMM_WORD) v >>= 1;
    if (mode & R_IMM_NEG) v = 0u - v;
    // R_IMM_HH is tested first because it may be combined with R_IMM_HI; bits 16..23 must then win
    // over bits 8..15.
    if (mode & R_IMM_HH) v >>= 16;
    else if (mode & R_IMM_HI) v >>= 8;
    return v & 0xFF;
}

}  // namespace

std::vector<CodeAddressSite> code_address_sites() {
    // A copy, so the stubs appended below do not enter the link's own table.
    std::vector<CodeAddressSite> sites = code_address_table.sites;
    // Each jump stub is a JMP with its whole address; a slot left over
    // repeats the last stub (link/jump_stubs.h).
    const AreaSegment* segment = jump_stubs.segment;
    const auto& targets = jump_stubs.targets;
    // The emptiness test also keeps targets.size() - 1 below from wrapping around. With 3 targets
    // and 4 slots, slot 3 takes targets[2].
    if (segment && !targets.empty()) {
        const uint32_t slots = segment->size / JUMP_STUB_SIZE;
        for (uint32_t i = 0; i < slots; ++i) {
            CodeAddressSite stub;
            stub.site = segment->addr + i * JUMP_STUB_SIZE;
            stub.target = targets[std::min<std::size_t>(i, targets.size() - 1)];
            stub.mode = R_CALL22;
            sites.push_back(stub);
        }
    }
    return sites;
}

// Runs before compressor_run marks or moves anything, so a refusal leaves the program as linked.
// Only the first stuck record is reported.
bool code_address_sites_patchable(const CodeSegment& text) {
    const std::vector<CodeAddressSite> sites = code_address_sites();
    auto stuck = std::find_if(sites.begin(), sites.end(),
                              [&](const CodeAddressSite& s) { return s.in_eeprom && targets_text(text, s); });
    if (stuck == sites.end()) return true;
    std::fprintf(stderr,
                 "!W warning: the EEPROM record at %#x holds a code address (word %#x) that compression would "
                 "move; the Code Compressor leaves the program as it is.\n",
                 stuck->site, stuck->target / 2);
    return false;
}

void mark_code_address_sites(CodeSegment& text) {
    for (const CodeAddressSite& site : code_address_sites()) {
        if (!targets_text(text, site)) continue;
        mark_target_word(text, std::size_t(site.target / 2 - text.start_pc));
        const uint32_t at = site.site / 2;
        // An EEPROM address may equal a flash address by number, so without the in_eeprom test an
        // unrelated text word would be excluded.
        if (!site.in_eeprom && text.contains(at)) text.info[at - text.start_pc].set(WI_EXCLUDED);
    }
}

void mark_code_address_targets(const CodeSegment& text, CodeSegment& new_text) {
    const TargetMap* map = compressor.target_map;
    if (!map) return;
    for (const CodeAddressSite& site : code_address_sites()) {
        if (!targets_text(text, site)) continue;
        int32_t n = 0;
        // The map works with word indexes relative to the segment's start, not with addresses. A
        // target that is not found, or lies past the new text, is left unmarked.
        if (find_target(int32_t(site.target / 2 - text.start_pc), *map, &n) && uint32_t(n) < new_text.size)
            mark_target_word(new_text, std::size_t(n));
    }
}

void patch_code_address_sites() {
    const CompressorState* state = compressor.state;
    LoadImage* image = find_load_image(0);
    if (!state || !image) return;
    // This is the text before compression: recorded targets are still old addresses, and
    // map_code_address turns them into new ones.
    const CodeSegment& text = state->text;
    for (const CodeAddressSite& site : code_address_sites()) {
        if (site.in_eeprom || !targets_text(text, site)) continue;
        const uint32_t target = map_code_address(site.target);
        // An LDI of the text moved with the code around it.
        const uint32_t at = text.contains(site.site / 2) ? map_code_address(site.site) : site.site;
        const uint32_t width = (site.mode & R_ONEBYTE) ? 1 : (site.mode & R_CALL22) ? 4 : 2;
        // The sum is taken in 64 bits so that it cannot wrap; a site that does not fit in the
        // image is skipped.
        if (uint64_t(at) + width > image->data.size()) continue;
        uint8_t* bytes = image->data.data() + at;
        auto word_at = [&](uint32_t k) { return uint16_t(bytes[k] | (bytes[k + 1] << 8)); };
        auto put_word = [&](uint32_t k, uint16_t w) {
            bytes[k] = uint8_t(w & 0xFF);
            bytes[k + 1] = uint8_t(w >> 8);
        };
        if (site.mode & (R_IMM_LO | R_IMM_HI)) {
            put_word(0, avr::with_immediate(word_at(0), uint8_t(immediate_value(target, site.mode))));
        } else if (site.mode & R_CALL22) {
            // Both words change, since bits 16..21 sit in the first. For byte address 0x24000 the
            // word address is 0x12000: a JMP becomes 0x940D 0x2000.
            put_word(0, avr::long_first_word(word_at(0), target / 2));
            put_word(2, avr::long_second_word(target / 2));
        } else if (site.mode & R_RJMP12) {
            // A deferred jump still holds its JMP/CALL placeholder: it is folded here.
            const uint16_t old = word_at(0);
            // The placeholders must be recognised by their whole word: masking JMP to its top
            // nibble would give 0x9000, which is no relative jump.
            const uint16_t opcode = old == avr::JMP    ? avr::RJMP
                                    : old == avr::CALL ? avr::RCALL
                                                       : uint16_t(old & avr::RELATIVE_OPCODE_MASK);
            // Counted in words from the word behind the jump: from 0x100 to 0x200 it is 0x100 -
            // 0x80 - 1 = 127, so an RJMP becomes 0xC07F.
            const int64_t d = int64_t(target / 2) - int64_t(at / 2) - 1;
            // With wrapping on, the low 12 bits suffice, as the jump may go round the end of the
            // flash. Otherwise a cut-off displacement would land elsewhere, so the run is aborted
            // by an exception.
            if (settings.wrap_size == 0 && !avr::relative_in_reach(d)) {
                std::fprintf(stderr, "Internal Error - the jump at %#x outside the text cannot reach %#x.\n", at,
                             target);
                compressor_abort();
            }
            put_word(0, avr::encode_relative(opcode, d));
        } else if (width == 1) {
            bytes[0] = uint8_t(target / 2);
        } else {
            const uint32_t w = (target / 2) & 0xFFFF;
            // Word 0x1234 is stored as 34 12, or as 12 34 when high_byte_first is set.
            bytes[site.high_byte_first ? 1 : 0] = uint8_t(w & 0xFF);
            bytes[site.high_byte_first ? 0 : 1] = uint8_t(w >> 8);
        }
    }
}
