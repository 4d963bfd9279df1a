// Areas: A lines, free-range lists and placement.

#include <algorithm>
#include <vector>

#include "link_core_fixture.h"

namespace {

using Areas = LinkCoreTest;

// Both bounds are inclusive. The defaulted comparison lets EXPECT_EQ compare whole vectors of
// ranges.
struct Range {
    uint32_t lo, hi;
    bool operator==(const Range&) const = default;
};

// Lists only the nodes that exist now; pages still pending are left out, which is what lets a test
// count the nodes made so far.
std::vector<Range> ranges_of(const Area* area) {
    std::vector<Range> out;
    for (const AddressRange* r = area->address_range; r; r = r->next) out.push_back({r->lo, r->hi});
    return out;
}

// The pages of a range, those not made yet included (as the allocator would
// make them, 128 KiB each).
std::vector<Range> all_pages_of(const Area* area) {
    std::vector<Range> out;
    for (const AddressRange* r = area->address_range; r; r = r->next) {
        out.push_back({r->lo, r->hi});
        if (!r->pending) continue;
        // The counter is 64 bits wide because the last page may end at 0xFFFFFFFF: after
        // 0xFFFE0000 comes 0x100000000, which ends the loop, where 32 bits would wrap to 0 and
        // never finish.
        for (uint64_t p = uint64_t{r->hi} + 1; p <= r->pending_hi; p += 0x20000)
            out.push_back(
                {static_cast<uint32_t>(p), static_cast<uint32_t>(std::min<uint64_t>(p + 0x1FFFF, r->pending_hi))});
    }
    return out;
}

TEST_F(Areas, AddressRangesAreCutIntoPages) {
    struct Case {
        uint32_t lo, hi;
        std::vector<Range> nodes;
    };
    // Cuts fall on multiples of 0x20000, whatever the low bound: 0x1F000..0x40010 gives a short
    // first page up to 0x1FFFF, one full page, and 0x11 bytes from 0x40000.
    const Case cases[] = {
        {0, 0xFFFF, {{0, 0xFFFF}}},
        {0x100, 0x1FFF, {{0x100, 0x1FFF}}},
        {0, 0x3FFFF, {{0, 0x1FFFF}, {0x20000, 0x3FFFF}}},
        {0x1F000, 0x40010, {{0x1F000, 0x1FFFF}, {0x20000, 0x3FFFF}, {0x40000, 0x40010}}},
        {0x200, 0x100, {{0x200, 0x100}}},  // empty node in one page
        {0x30000, 0x100, {}},              // low bound in a later page: no node
    };
    for (const Case& c : cases) {
        Area area;
        add_address_range(&area, c.lo, c.hi);
        // Compared through all_pages_of, since the list itself may hold later pages only as
        // pending.
        EXPECT_EQ(all_pages_of(&area), c.nodes) << std::hex << c.lo << ".." << c.hi;
    }
}

// A range of gigabytes costs two nodes, not one per 128 KiB page; the
// allocator makes the others as it reaches them and places first-fit exactly
// as over all pages.
TEST_F(Areas, PagesOfAHugeRangeAreMadeAsTheyAreReached) {
    Area area;
    add_address_range(&area, 0x100, 0xFFFFFFFF);
    EXPECT_EQ(ranges_of(&area), (std::vector<Range>{{0x100, 0x1FFFF}, {0x20000, 0x3FFFF}}));
    std::vector<uint32_t> placed;
    for (uint32_t size : {0x18000u, 0x18000u, 0x1FF00u, 0x10u, 0x20000u, 0x8000u})
        placed.push_back(alloc_in_ranges(area.address_range, size, "huge"));
    // The first two requests leave 0x7F00 bytes at 0x18100 and 0x8000 at 0x38000. 0x1FF00 fits
    // neither and opens the page at 0x40000; 0x10 goes back to 0x18100; 0x20000 needs a whole new
    // page at 0x60000. The last request finds 0x7EF0 bytes in the first node, too few, and exactly
    // fills the second.
    EXPECT_EQ(placed, (std::vector<uint32_t>{0x100, 0x20000, 0x40000, 0x18100, 0x60000, 0x38000}));
    EXPECT_EQ(ranges_of(&area).size(), 4u);
    EXPECT_EQ(diagnostics.error_count, 0);
    // Larger than a page: fits none, and no page is made for it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(alloc_in_ranges(area.address_range, 0x20001, "huge"), 0u);
    // The message describes the part not yet made into pages. It starts at 0x80000 (524288),
    // behind the fourth node; the bound 0xFFFFFFFF and the size 0xFFF80000 are printed as signed
    // numbers.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("; lo 524288 hi -1 size -524288)"), std::string::npos);
    EXPECT_EQ(ranges_of(&area).size(), 4u);
}

TEST_F(Areas, ContributionsMergeIntoOneAreaInFirstAppearanceOrder) {
    // Without an X line the numbers are decimal, so size 10 is 10 and flags 20 is 20. In the tests
    // that start with X the same digits are hexadecimal.
    pass_one({"H 3 areas 0", "M one", "A text size 10 flags 0", "A data size 4 flags 20", "A text size 6 flags 0",
              "H 1 areas 0", "M two", "A bss size 2 flags 20"});
    std::vector<std::string> names;
    for (Area* a = area_table.area_list; a; a = a->next) names.push_back(a->name);
    EXPECT_EQ(names, (std::vector<std::string>{"text", "data", "bss"}));
    Area* text = find_area("text");
    ASSERT_NE(text, nullptr);
    ASSERT_NE(text->segments, nullptr);
    EXPECT_EQ(text->segments->size, 10u);
    ASSERT_NE(text->segments->next, nullptr);
    EXPECT_EQ(text->segments->next->size, 6u);
    EXPECT_EQ(find_area("data")->flags, 20);
    Header* one = reader.header_list;
    // A header's areas follow its A lines, not the distinct areas: slots 0 and 2 are both
    // contributions to text, with data in slot 1 between them.
    EXPECT_EQ(one->areas[0], text->segments);
    EXPECT_EQ(one->areas[2], text->segments->next);
    EXPECT_EQ(one->areas[2]->header, one);
    EXPECT_EQ(find_area("Text"), nullptr);  // names are case-sensitive
}

TEST_F(Areas, AttributeConflicts) {
    struct Case {
        const char* second;
        bool conflict;
    };
    // A later line with flags 0 or with the same flags is accepted; 36 differs from the 32 already
    // set and is reported. In all three cases the area keeps the flags of its first line.
    const Case cases[] = {{"A data s 2 f 0", false}, {"A data s 2 f 32", false}, {"A data s 2 f 36", true}};
    for (const Case& c : cases) {
        // Areas live in global state, so without the reset the next case would meet the data area
        // of the previous one.
        reset_link_state();
        testing::internal::CaptureStderr();
        pass_one({"H 2 a 0", "A data s 1 f 32", c.second});
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.conflict ? "!ERROR conflicting flags in area 'data'\n" : "") << c.second;
        EXPECT_EQ(find_area("data")->flags, 32);
    }
}

TEST_F(Areas, ALineFailuresStopTheLink) {
    testing::internal::CaptureStderr();
    EXPECT_THROW(pass_one({"A text s 1 f 0"}), FatalExit);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "!ERROR no header defined\n");
    reset_link_state();
    testing::internal::CaptureStderr();
    // The H line announces one area, so the second A line has no slot left in the header's list.
    EXPECT_THROW(pass_one({"H 1 a 0", "A text s 1 f 0", "A data s 1 f 0"}), FatalExit);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "!ERROR header area list overflow\n");
}

TEST_F(Areas, ALineWithAMissingFieldIsReportedOnceAndStillTaken) {
    struct Case {
        const char* line;
        const char* err;
        uint32_t size;
        uint8_t flags;
    };
    // A field that is missing or unreadable counts as 0, and reading goes on after a bad number:
    // with size g the flags are still taken as 0x20. Even a bare A uses up a slot of the header.
    const Case cases[] = {
        {"A", "!ERROR A line cut short\n", 0, 0},
        {"A text", "!ERROR A line cut short\n", 0, 0},
        {"A text size 8", "!ERROR A line cut short\n", 8, 0},
        {"A text size 8 flags ; comment", "!ERROR A line cut short\n", 8, 0},
        {"A text size g flags 20", "!ERROR A line: number expected\n", 0, 0x20},
        {"A text size 8 flags 20", "", 8, 0x20},
    };
    for (const Case& c : cases) {
        reset_link_state();
        testing::internal::CaptureStderr();
        pass_one({"X", "H 2 a 0", c.line, "A next s 2 f 0"});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.line;
        const Header* h = reader.header_list;
        ASSERT_NE(h->areas[0], nullptr) << c.line;
        EXPECT_EQ(h->areas[0]->size, c.size) << c.line;
        EXPECT_EQ(h->areas[0]->area->flags, c.flags) << c.line;
        ASSERT_NE(h->areas[1], nullptr) << c.line;  // the next line keeps its index
        EXPECT_EQ(h->areas[1]->area->name, "next") << c.line;
    }
}

TEST_F(Areas, InheritedListPutsTextOnAnEvenAddress) {
    pass_one({"X", "H 3 a 0", "A vector s 123 f 0", "A text s 10 f 0", "H 1 a 0", "A text s 20 f 0"});
    link_areas();
    Area* text = find_area("text");
    // vector fills 0 to 0x122, so the next free address is the odd 0x123 and text moves up by one.
    EXPECT_EQ(text->addr, 0x124u);
    // The end marker comes first, then the two contributions.
    ASSERT_NE(text->segments->next, nullptr);
    EXPECT_EQ(text->segments->size, 0u);
    EXPECT_EQ(text->segments->next->addr, 0x124u);
    EXPECT_EQ(text->segments->next->next->addr, 0x134u);
    // The skipped byte belongs to neither area: text counts 0x10 + 0x20 from 0x124 and ends at
    // 0x154, while __vector_end stays at 0x123.
    EXPECT_EQ(text->size, 0x30u);
    EXPECT_EQ(value_of("__text_end"), 0x154u);
    EXPECT_EQ(value_of("__vector_end"), 0x123u);
    // text has no base definition, so it shares the very list of the area before it, not a copy.
    EXPECT_EQ(text->address_range, find_area("vector")->address_range);
}

TEST_F(Areas, OverlaySegmentsShareTheBase) {
    // The order matters to the tests with a base: the definition is recorded first, applied once
    // the A lines have been read, and only then does link_areas place the segments.
    add_base_definition("ov:0x200", false);
    pass_one({"X", "H 1 a 0", "A ov s 10 f 4", "H 1 a 0", "A ov s 20 f 0"});
    apply_base_definitions();
    link_areas();
    Area* ov = find_area("ov");
    EXPECT_EQ(ov->segments->next->addr, 0x200u);
    EXPECT_EQ(ov->segments->next->next->addr, 0x200u);
    // An overlay is as long as its longest segment, here 0x20, not the sum 0x30.
    EXPECT_EQ(ov->size, 0x20u);
    EXPECT_EQ(value_of("__ov_end"), 0x220u);
}

TEST_F(Areas, AbsoluteAreasGetNoEndSymbol) {
    pass_one({"X", "H 2 a 0", "A abs s 4 f C", "A text s 4 f 0"});
    link_areas();
    EXPECT_EQ(find_symbol("__abs_end", false), nullptr);
    // text still starts at 0 although the 4-byte abs area comes before it, so the absolute area
    // took no room from it.
    EXPECT_EQ(value_of("__text_end"), 4u);
}

TEST_F(Areas, SegmentThatDoesNotFitGoesToTheNextPage) {
    // Raises the end of flash so that a second 128 KiB page exists. text leaves 0x80 bytes in the
    // first page, too few for the 0x100 of lit, and a segment is not split across pages.
    settings.flash_end = 0x3FFFF;
    pass_one({"X", "H 2 a 0", "A text s 1FF80 f 0", "A lit s 100 f 0"});
    link_areas();
    EXPECT_EQ(find_area("lit")->segments->next->addr, 0x20000u);
    EXPECT_EQ(value_of("__lit_end"), 0x20100u);
}

TEST_F(Areas, AllocationFailuresAreReportedAndTheFourthStops) {
    add_base_definition("small:0x10.0x1f", false);
    pass_one({"X", "H 5 a 0", "A small s 8 f 0", "A small s 10 f 0", "A small s 10 f 0", "A small s 10 f 0",
              "A small s 10 f 0"});
    apply_base_definitions();
    testing::internal::CaptureStderr();
    EXPECT_THROW(link_areas(), FatalExit);
    std::string err = testing::internal::GetCapturedStderr();
    // The range holds 16 bytes and the first segment takes 8, leaving 24 to 31. A failed request
    // uses nothing up, so all four messages are the same. They print decimal, though the A lines
    // are hexadecimal.
    const std::string one = "!ERROR area 'small' not large enough (want size 16; lo 24 hi 31 size 8)\n";
    EXPECT_EQ(err, one + one + one + one);
    EXPECT_EQ(diagnostics.error_count, 4);
}

TEST_F(Areas, ZeroSizeStillNeedsRoom) {
    add_base_definition("full:0x10.0x13", false);
    pass_one({"X", "H 2 a 0", "A full s 4 f 0", "A full s 0 f 0"});
    apply_base_definitions();
    testing::internal::CaptureStderr();
    link_areas();
    // The first segment uses the range up exactly, leaving low bound 20 above high bound 19. The
    // empty segment is then refused, not placed at 20, but this single error does not stop
    // link_areas.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "!ERROR area 'full' not large enough (want size 0; lo 20 hi 19 size 0)\n");
}

TEST_F(Areas, NoRangeListMeansNoSpace) {
    // The comma expression starts the capture before the call, so the message is caught. The 0
    // returned is also a possible address, which is why the text is checked as well.
    EXPECT_EQ((testing::internal::CaptureStderr(), alloc_in_ranges(nullptr, 4, "x")), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "!ERROR no space left in section 'x'\n");
}

TEST_F(Areas, IdataMustComeFromOneNode) {
    Area area;
    add_address_range(&area, 0x100, 0x10F);
    add_address_range(&area, 0x200, 0x2FF);
    testing::internal::CaptureStderr();
    EXPECT_EQ(alloc_in_ranges(area.address_range, 8, "idata"), 0x100u);
    // Only 8 bytes are left at 0x108, so these 16 move to the next node. For idata that is
    // reported as an error, yet the address is still returned. The text request below skips the
    // same way, from 0x10C to 0x210, without a message.
    EXPECT_EQ(alloc_in_ranges(area.address_range, 16, "idata"), 0x200u);
    EXPECT_EQ(alloc_in_ranges(area.address_range, 4, "text"), 0x108u);
    EXPECT_EQ(alloc_in_ranges(area.address_range, 16, "text"), 0x210u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "!ERROR area 'idata' must be contiguous\n");
}

TEST_F(Areas, AlignedAllocationSkipsToTheAlignment) {
    // The first node that holds the size from its first aligned address on;
    // the bytes skipped stay unused, and the node's low end moves behind the
    // allocation. Alignment 1 is the plain allocation.
    struct Case {
        uint32_t align, size, expected;
        std::vector<Range> after;
    };
    // With alignment 2, a request for 2 bytes skips 0x101 and takes 0x102 and 0x103. With 0x100
    // the first aligned address is 0x200, past the end of the first node, which therefore stays as
    // it was.
    const Case cases[] = {
        {1, 3, 0x101, {{0x104, 0x104}, {0x200, 0x2FF}}},     {2, 2, 0x102, {{0x104, 0x104}, {0x200, 0x2FF}}},
        {2, 4, 0x200, {{0x101, 0x104}, {0x204, 0x2FF}}},  // 0x102..0x105 would pass the node's end
        {4, 1, 0x104, {{0x105, 0x104}, {0x200, 0x2FF}}},  // the node's last address, the node then empty
        {0x100, 1, 0x200, {{0x101, 0x104}, {0x201, 0x2FF}}},
    };
    for (const Case& c : cases) {
        // Allocation changes the nodes, so each case builds its own list.
        Area area;
        add_address_range(&area, 0x101, 0x104);
        add_address_range(&area, 0x200, 0x2FF);
        EXPECT_EQ(alloc_aligned_in_ranges(area.address_range, c.size, "lit", c.align), c.expected) << c.align;
        EXPECT_EQ(ranges_of(&area), c.after) << c.align;
    }
}

TEST_F(Areas, IdataAndDataSizes) {
    struct Case {
        const char* idata;
        const char* data;
        bool fails;
    };
    // The sizes must agree once idata exists: a missing data area counts as a mismatch just like
    // one of another size. With neither area there is nothing to compare.
    const Case cases[] = {
        {nullptr, nullptr, false},
        {"A idata s 4 f 0", "A data s 4 f 32", false},
        {"A idata s 4 f 0", nullptr, true},
        {"A idata s 4 f 0", "A data s 6 f 32", true},
    };
    for (const Case& c : cases) {
        reset_link_state();
        pass_one({"X", "H 3 a 0", "A text s 2 f 0"});
        // These modules add to the state of the pass above, since the reset happens only once per
        // case.
        if (c.idata) pass_one({"H 1 a 0", c.idata});
        if (c.data) pass_one({"H 1 a 0", c.data});
        testing::internal::CaptureStderr();
        if (c.fails) {
            EXPECT_THROW(link_areas(), FatalExit);
            std::string err = testing::internal::GetCapturedStderr();
            // Only the wording common to both failing cases is matched; what follows depends on
            // the data area, which differs between them.
            EXPECT_NE(err.find("!ERROR idata area 4 bytes not the same size as data area "), std::string::npos) << err;
        } else {
            link_areas();
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        }
    }
}

TEST_F(Areas, PagedAreaChecks) {
    add_base_definition("pg:0x110", false);
    // Each check fails once: the base 0x110 is not a multiple of 0x100, and the segments add up to
    // 0x80 + 0x81 = 0x101 bytes, one more than 0x100. Flags 10 on the first line are enough to
    // make the area paged.
    pass_one({"X", "H 2 a 0", "A pg s 80 f 10", "A pg s 81 f 0"});
    apply_base_definitions();
    testing::internal::CaptureStderr();
    link_areas();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "!ERROR paged area 'pg' boundary error\n!ERROR paged area 'pg' length error\n");
}

TEST_F(Areas, AreaAfterOneWithoutRangesHasNoSpaceEither) {
    // The only range of text lies in a later page than its high bound: no node.
    add_base_definition("text=0x30000", false);
    pass_one({"X", "H 2 a 0", "A text s 2 f 0", "A bss s 2 f 20"});
    testing::internal::CaptureStderr();
    // The capture already runs here because applying the definition reports the invalid range,
    // ahead of the two messages from link_areas.
    apply_base_definitions();
    link_areas();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "!ERROR option -b text=0x30000: invalid address range:0x30000.0xffff\n"
              "!ERROR no space left in section 'text'\n!ERROR no space left in section 'bss'\n");
    // bss has no base of its own and takes over the empty list of text, so it fails too, although
    // its own line is in order.
    EXPECT_EQ(find_area("bss")->address_range, nullptr);
}

TEST_F(Areas, LongNamesAgreeInTheirFirst128Characters) {
    // Both names have 129 characters and differ only in the last one. Cut to 128 they are equal,
    // so the two lines contribute to a single area.
    std::string a = "A " + std::string(128, 'n') + "x s 1 f 0";
    std::string b = "A " + std::string(128, 'n') + "y s 1 f 0";
    pass_one({"H 2 a 0", a.c_str(), b.c_str()});
    ASSERT_NE(area_table.area_list, nullptr);
    EXPECT_EQ(area_table.area_list->next, nullptr);
    EXPECT_EQ(area_table.area_list->name.size(), 128u);
}

}  // namespace
