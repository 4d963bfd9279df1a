// Occurrences, the ".mini" listing, the new offsets and the inserted calls.

#include "compress/occurrences.h"

#include <algorithm>
#include <cstdio>

#include "avr/encodings.h"
#include "link/settings.h"

// Turns the chosen repeats into a list of places sorted by position and puts a call at each place.
// The list copies proc_offset, so build_procedures must have filled it before. place_calls then
// marks the words of each occurrence, derives new_pc for the whole text from those marks, moves
// the target map and encodes the calls from the new offsets.
OccurrenceList build_occurrences(RepeatList& repeats) {
    OccurrenceList list;
    for (const Repeat& r : repeats)
        if (r.count > 1)
            for (uint32_t p : r.positions) list.push_back(Occurrence{p, r.length, r.proc_offset});
    std::sort(list.begin(), list.end(), [](const Occurrence& a, const Occurrence& b) { return a.pos < b.pos; });
    repeats = RepeatList();
    return list;
}

// Needs i < text.size, as the subtraction is unsigned. A two-word instruction at offset 99 of a
// 100-word text gives 1.
uint32_t words_in_text(const CodeSegment& text, uint32_t i) {
    const uint32_t words = text.info[i].words ? text.info[i].words : 1;
    return words <= text.size - i ? words : text.size - i;
}

void emit_call(CodeSegment& segment, uint32_t pos, uint32_t from, uint32_t target) {
    if (compressor.call_width == 2) {
        // All 22 address bits: a procedure may lie above 64 K words.
        segment.code.set(pos, avr::long_first_word(avr::CALL, target));
        segment.code.set(pos + 1, avr::long_second_word(target));
    } else {
        // The displacement counts from the word after the call: from 100 to 500 it is 399.
        segment.code.set(pos, avr::encode_relative(avr::RCALL, int64_t(target) - from - 1));
    }
}

// Occurrences must not overlap and each must be at least call_width words long, or the marks of
// one would overwrite words outside it.
bool place_calls(CodeSegment& text, CodeSegment& miniprocs, const OccurrenceList& occurrences, TargetMap& map,
                 CodeSegment& new_text) {
    const uint32_t width = uint32_t(compressor.call_width);
    FILE* mini = compressor.mini_listing.get();
    for (const Occurrence& o : occurrences) {
        if (mini) {
            std::fprintf(mini, "PC %#x length %d bytes\n", o.pos, int(o.length));
            for (uint32_t j = 0; j < o.length;) {
                const WordInfo& w = text.info[o.pos + j];
                const std::size_t at = o.pos + j;
                std::fprintf(mini, "  %s\n", at < text.listing.size() ? text.listing[at].c_str() : "");
                j += w.words ? w.words : 1;
            }
        }
        // Clearing drops old flags such as WI_CALL, which would make build_new_text re-encode the
        // inserted call. The listing above steps by the old lengths, so it has to come first.
        for (uint32_t k = 0; k < width; ++k) text.info[o.pos + k] = WordInfo{};
        text.info[o.pos].set(WI_PROC_CALL);
        text.info[o.pos].words = uint8_t(width);
        if (width == 2) text.info[o.pos + 1].set(WI_SECOND_WORD);
        for (uint32_t k = width; k < o.length; ++k) {
            text.info[o.pos + k].set(WI_DELETED);
            // One word each, so that the walk below visits dropped words singly.
            text.info[o.pos + k].words = 1;
        }
    }

    uint32_t n = 0;
    for (uint32_t i = 0; i < text.size;) {
        const WordInfo& w = text.info[i];
        const uint32_t words = w.words ? w.words : 1;
        // Dropped words take the offset that follows the call. With one-word calls, an occurrence
        // of 4 words at 10 that stays at 10 maps 11 to 13 to 11, and the word at 14 also moves to
        // 11.
        text.new_pc[i] = int32_t(n);
        // A second word moves with its instruction, should anything name it;
        // the second word of an inserted call was a word of the occurrence,
        // which maps after the call like the occurrence's other words.
        if (words == 2 && i + 1 < text.size)
            text.new_pc[i + 1] = int32_t(w.has(WI_PROC_CALL) ? n + 2 : n + (w.has(WI_DELETED) ? 0 : 1));
        if (!w.has(WI_DELETED)) n += words_in_text(text, i);
        i += words;
    }
    for (TargetMapEntry& e : map.entries) e.new_offset = text.new_pc[std::size_t(e.old_offset)];
    // An offset from the start of the text, not an absolute address; start_pc of the text is added
    // wherever an address is needed.
    miniprocs.start_pc = n;

    // Outside wrap mode an RCALL reaches 2K words; refuse before anything is written.
    if (width == 1 && settings.wrap_size == 0) {
        for (const Occurrence& o : occurrences) {
            const int64_t from = int64_t(text.start_pc) + text.new_pc[o.pos];
            const int64_t to = int64_t(text.start_pc) + miniprocs.start_pc + o.proc_offset;
            if (!avr::relative_in_reach(to - from - 1)) {
                std::fprintf(stderr,
                             "!W warning: a created procedure at %#x is out of RCALL reach of pc %#x; the Code "
                             "Compressor leaves the program as it is.\n",
                             unsigned(to), unsigned(from));
                return false;
            }
        }
    }
    for (const Occurrence& o : occurrences) {
        // The call is stored at its old position but encoded for its new one, because
        // build_new_text later moves the words unchanged.
        const uint32_t from = text.start_pc + uint32_t(text.new_pc[o.pos]);
        const uint32_t to = text.start_pc + miniprocs.start_pc + o.proc_offset;
        emit_call(text, o.pos, from, to);
    }
    const uint32_t size = n + miniprocs.size;
    init_segment(new_text, size, text.start_pc, CodeWords::owned(size));
    return true;
}
