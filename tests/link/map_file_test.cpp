// The map file writer on hand-built areas, symbols and module headers.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "link/areas.h"
#include "link/definitions.h"
#include "link/diagnostics.h"
#include "link/line_reader.h"
#include "link/link_state.h"
#include "link/map_file.h"
#include "link/settings.h"
#include "link/symbols.h"
#include "util/records.h"

namespace {

// Compared character for character, so a changed column width in the writer shows up in each test
// that uses it.
const char* const HEADING =
    "\nArea                               Addr   Size   Decimal Bytes (Attributes)\n"
    "--------------------------------   ----   ----   ------- ----- ------------\n";
// Has no newline at its end because the symbol lines supply their own: each expected line is
// appended with a leading "\n".
const char* const SYMBOL_HEADING =
    "\n\n       Addr  Global Symbol\n"
    "      -----  --------------------------------";

// Builds areas, segments, symbols and module headers by hand and hangs them in the global tables
// that the map writer reads, without dispatching object lines. The writer's output goes through a
// temporary file and comes back as a string. Since the tables are shared by the whole process,
// they are reset before and after each test.
class MapFile : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    // Also called at the top of the table-driven loops, since areas and headers of one case would
    // otherwise still be in the lists for the next.
    static void reset() { reset_link_state(); }

    // Areas are appended to the area list in creation order.
    static Area* area(const char* name, uint32_t addr, uint32_t size, uint8_t flags) {
        auto* a = new_record<Area>();
        a->name = name;
        a->addr = addr;
        a->size = size;
        a->flags = flags;
        // Walking the address of the next pointer makes the first area and later ones the same
        // case: link ends at whichever pointer is null.
        Area** link = &area_table.area_list;
        while (*link) link = &(*link)->next;
        *link = a;
        return a;
    }

    static AreaSegment* segment(Area* a, uint32_t addr) {
        auto* s = new_record<AreaSegment>();
        s->area = a;
        s->addr = addr;
        // Segments are pushed at the front, unlike areas and headers, so the list runs from the
        // newest segment to the oldest.
        s->next = a->segments;
        a->segments = s;
        return s;
    }

    // The value is an offset from the segment's address, not an address: value 0x180 in a segment
    // at 0x100 stands for 0x280.
    static Symbol* symbol(const char* name, AreaSegment* seg, uint32_t value, uint8_t flags = S_DEFINED) {
        Symbol* s = find_symbol(name, true);
        s->segment = seg;
        s->value = value;
        s->flags = flags;
        return s;
    }

    static InputFile* file(const char* name, int kind = INPUT_OBJECT) {
        auto* f = new_record<InputFile>();
        f->name = name;
        f->kind = kind;
        return f;
    }

    // A module belongs to its file only through the file pointer. All headers share the one list
    // in reader, in creation order, and that is the order in which a file's modules are printed.
    static Header* header(InputFile* f, const std::string& module) {
        auto* h = new_record<Header>();
        h->file = f;
        h->module_name = module;
        Header** link = &reader.header_list;
        while (*link) link = &(*link)->next;
        *link = h;
        return h;
    }

    // Takes a plain function pointer and passes the argument as void*, so the lambdas given to it
    // must not capture anything.
    static std::string captured(void (*write)(FILE*, void*), void* arg) {
        FILE* f = std::tmpfile();
        write(f, arg);
        // The same stream is used for writing and then reading, which needs a reposition in
        // between.
        std::rewind(f);
        std::string text;
        // c is an int so that a byte 0xFF in the text is not mistaken for EOF.
        for (int c; (c = std::getc(f)) != EOF;) text.push_back(static_cast<char>(c));
        std::fclose(f);
        return text;
    }

    static std::string area_block(Area* a) {
        return captured([](FILE* f, void* p) { write_map_area(f, static_cast<Area*>(p)); }, a);
    }

    static std::string whole_map(InputFile* list) {
        return captured([](FILE* f, void* p) { write_map(f, static_cast<InputFile*>(p)); }, list);
    }
};

// The attributes come in a fixed order: rel or abs, con or ovr, pag if set, then ram or rom. The
// name is right-aligned in 32 columns, and the size appears twice, as hex 0012 and as decimal 18.
TEST_F(MapFile, AreaLineShowsAttributes) {
    struct Case {
        uint8_t flags;
        const char* attributes;
    } cases[] = {
        {0, "(rel,con,rom)"},
        {AREA_RAM, "(rel,con,ram)"},
        {AREA_ABS | AREA_OVR, "(abs,ovr,rom)"},
        {AREA_PAG | AREA_RAM, "(rel,con,pag,ram)"},
        {0xC3, "(rel,con,rom)"},  // bits without meaning to the linker
    };
    for (const Case& c : cases) {
        reset();
        Area* a = area("data", 0x100, 0x12, c.flags);
        EXPECT_EQ(area_block(a), std::string(HEADING) +
                                     "                            data   0100   0012 =     18. bytes " + c.attributes +
                                     "\n");
    }
}

// A paged area has to start on a multiple of 0x100 and may be at most 0x100 long. 0x0110 breaks
// the first rule, size 0x101 breaks the second by one byte, and a size of exactly 0x100 still
// fits. Breaking both gives one combined text.
TEST_F(MapFile, PagedAreaFaults) {
    struct Case {
        uint32_t addr, size;
        const char* faults;
    } cases[] = {
        {0x0100, 0x100, ""},
        {0x0110, 0x100, "   Boundary Error"},
        {0x0200, 0x101, "   Length Error"},
        {0x0110, 0x120, "   Boundary / Length Error"},
    };
    for (const Case& c : cases) {
        reset();
        Area* a = area("page", c.addr, c.size, AREA_PAG);
        std::string block = area_block(a);
        // Cuts the block down to the attributes and whatever follows them on the area line.
        std::string line = block.substr(block.rfind("(rel"));
        EXPECT_EQ(line, std::string("(rel,con,pag,rom)") + c.faults + "\n") << std::hex << c.addr;
    }
}

// Forty characters overflow the 32-column field. The width only pads, so the name is not cut and
// the rest of the line moves to the right.
TEST_F(MapFile, LongAreaNameIsWrittenWhole) {
    std::string name(40, 'n');
    Area* a = area(name.c_str(), 0, 1, 0);
    EXPECT_NE(area_block(a).find("\n" + name + "   0000   0001 =      1. bytes (rel,con,rom)\n"), std::string::npos);
}

// Size zero normally suppresses the whole block, heading included, even if the area has a segment.
// An absolute area with a segment is the exception, as symbols can hang on it without taking up
// any bytes.
TEST_F(MapFile, EmptyAreasAreSkippedUnlessAbsoluteWithASegment) {
    Area* rel = area("bss", 0x70, 0, 0);
    segment(rel, 0x70);
    EXPECT_EQ(area_block(rel), "");
    Area* abs_without = area("abs0", 0, 0, AREA_ABS);
    EXPECT_EQ(area_block(abs_without), "");
    Area* abs = area("abs1", 0, 0, AREA_ABS);
    symbol("_fixed", segment(abs, 0), 0x22, S_DEFINED | S_ABSOLUTE);
    EXPECT_EQ(area_block(abs), std::string(HEADING) +
                                   "                            abs1   0000   0000 =      0. bytes (abs,con,rom)" +
                                   SYMBOL_HEADING + "\n       0022  _fixed\n");
}

// Neither the order of creation nor the segment list, which holds second before first, matches the
// expected output, so the writer has to sort across segments.
TEST_F(MapFile, SymbolsSortedByAddressAndTextInWords) {
    Area* text = area("text", 0x8C, 0x1F4, 0);
    AreaSegment* first = segment(text, 0x8C);
    AreaSegment* second = segment(text, 0x100);
    symbol("_late", second, 0x180);  // 0x280 -> word 0x140
    symbol("_main", first, 0x00);    // 0x8C -> 0x46
    symbol("_foo", second, 0x20);    // 0x120 -> 0x90
    Area* data = area("data", 0x200, 0x100, AREA_RAM);
    symbol("_var", segment(data, 0x200), 0x80);
    EXPECT_EQ(area_block(text), std::string(HEADING) +
                                    "                            text   008C   01F4 =    500. bytes (rel,con,rom)" +
                                    SYMBOL_HEADING + "\n       0046  _main\n       0090  _foo\n       0140  _late\n");
    // The same byte address 0x280 that became 0140 in text is printed unhalved in data.
    EXPECT_NE(area_block(data).find("\n       0280  _var\n"), std::string::npos);
}

TEST_F(MapFile, RelinkedValueIsPrinted) {
    Area* text = area("text", 0, 0x100, 0);
    Symbol* s = symbol("_moved", segment(text, 0), 0x40);
    // 0x30 halved gives 0018. The original value 0x40 would have been printed as 0020.
    s->relinked_value = 0x30;
    EXPECT_NE(area_block(text).find("\n       0018  _moved\n"), std::string::npos);
}

TEST_F(MapFile, CreatedProceduresComeBeforeTextEnd) {
    Area* text = area("text", 0, 0x100, 0);
    AreaSegment* seg = segment(text, 0);
    symbol("_main", seg, 0x10);
    symbol("__text_end", seg, 0xF0);
    // The 0x60 appears unchanged in the map, while the symbols around it are halved (0x10 to 0008,
    // 0xF0 to 0078), so this field holds a word address.
    map_facts = MapFacts{true, 0x60};
    std::string block = area_block(text);
    // Put back to the default as soon as the block is captured, so nothing after this point sees
    // the created procedures.
    map_facts = MapFacts{};
    EXPECT_TRUE(block.ends_with("\n       0008  _main\n       0060  <created procedures>\n       0078  __text_end\n"))
        << block;
}

// The same symbols are written twice and only diag_level changes. At level 0 the two region
// markers and the symbol with flag bit 0x80 are left out; at level 1 they appear in their place by
// address.
TEST_F(MapFile, RegionMarkersOnlyWithDiagnostics) {
    Area* text = area("text", 0, 0x100, 0);
    AreaSegment* seg = segment(text, 0);
    symbol("$cb$1", seg, 0x10, S_DEFINED | S_REGION_BEGIN);
    symbol("$ce$1", seg, 0x20, S_DEFINED | S_REGION_END);
    symbol("_hidden", seg, 0x30, S_DEFINED | 0x80);
    symbol("_shown", seg, 0x40);
    std::string plain = area_block(text);
    EXPECT_EQ(plain.find("$cb$1"), std::string::npos);
    EXPECT_EQ(plain.find("$ce$1"), std::string::npos);
    EXPECT_EQ(plain.find("_hidden"), std::string::npos);
    EXPECT_NE(plain.find("0020  _shown"), std::string::npos);
    settings.diag_level = 1;
    std::string detailed = area_block(text);
    EXPECT_NE(detailed.find("0008  $cb$1\n       0010  $ce$1\n       0018  _hidden\n       0020  _shown"),
              std::string::npos)
        << detailed;
}

TEST_F(MapFile, NamesAreCutAt128Characters) {
    Area* data = area("data", 0, 4, 0);
    std::string name(MAX_NAME + 5, 'a');
    Symbol* s = symbol("_x", segment(data, 0), 0);
    // Replaced after the symbol is created, so the name under which it was looked up stays short
    // and the writer meets the overlong one.
    s->name = name;
    // The newline right after the cut name shows that none of the five extra characters is
    // written.
    EXPECT_NE(area_block(data).find("0000  " + name.substr(0, MAX_NAME) + "\n"), std::string::npos);
}

// A file without modules gets its name and a tab but no brackets. A library extract is listed as
// <library> instead of by its own file name, and after a break the next module opens a new
// bracket.
TEST_F(MapFile, FilesLinkedWrapAt80Characters) {
    InputFile* main = file("main.o");
    InputFile* empty = file("empty.o");
    InputFile* lib = file("/tmp/qlinkABCDEF", INPUT_LIBRARY_EXTRACT);
    main->next = empty;
    empty->next = lib;
    header(main, "main");
    // 40 + 40 reaches 80 exactly: the line ends after the second name.
    header(lib, std::string(40, 'a'));
    header(lib, std::string(40, 'b'));
    header(lib, "tail");
    std::string map = whole_map(main);
    std::string files = map.substr(map.find("\nFiles Linked"));
    EXPECT_EQ(files,
              "\nFiles Linked      [ module(s) ]\n\n"
              "main.o\t[ main ]\n"
              "empty.o\t\n"
              "<library>\t[ " +
                  std::string(40, 'a') + ", " + std::string(40, 'b') +
                  " ]\n"
                  "[ tail ]\n"
                  "\n");
}

// The break falls after the last module, so no second bracket is opened. The line's usual end
// still follows the break, which leaves one more blank line than in the other cases.
TEST_F(MapFile, FilesLinkedEndingExactlyAtTheWrap) {
    InputFile* lib = file("x", INPUT_LIBRARY_EXTRACT);
    header(lib, std::string(80, 'm'));
    std::string map = whole_map(lib);
    EXPECT_NE(map.find("<library>\t[ " + std::string(80, 'm') + " ]\n\n\n"), std::string::npos);
}

// One file's line of "Files Linked" for a list of module names.
TEST_F(MapFile, FilesLinkedLineBreaks) {
    // Only the characters of the names count towards 80, not the separators: 39 + 39 + 1 is 79 and
    // stays on one line, although the printed line is longer. After the break behind the 85, the
    // count starts at zero, so 50 + 28 + 1 is again 79.
    struct Case {
        const char* what;
        std::vector<std::string> modules;
        std::string line;
    } cases[] = {
        {"79 characters stay on one line",
         {std::string(39, 'a'), std::string(39, 'b'), "c"},
         "[ " + std::string(39, 'a') + ", " + std::string(39, 'b') + ", c ]\n"},
        {"a name of 80 alone", {std::string(80, 'a'), "b"}, "[ " + std::string(80, 'a') + " ]\n[ b ]\n"},
        {"the count restarts after a break",
         {std::string(85, 'a'), std::string(50, 'b'), std::string(28, 'c'), "d"},
         "[ " + std::string(85, 'a') + " ]\n[ " + std::string(50, 'b') + ", " + std::string(28, 'c') + ", d ]\n"},
        // Modules without names still get a closed bracket.
        {"nameless modules", {"", ""}, "[ ,  ]\n"},
    };
    for (const Case& c : cases) {
        reset();
        InputFile* f = file("m.o");
        for (const std::string& m : c.modules) header(f, m);
        std::string map = whole_map(f);
        // Skips the four characters of the name and the tab, leaving the brackets and the blank
        // line that ends the section.
        std::string files = map.substr(map.find("m.o\t") + 4);
        EXPECT_EQ(files, c.line + "\n") << c.what;
    }
}

TEST_F(MapFile, UserDefinitionsAndBaseListedOnce) {
    Area* text = area("text", 0x100, 0x10, 0);
    // Size zero keeps this area out of the area listing, but its base definition is still listed.
    area("data", 0x60, 0, AREA_RAM);
    Symbol* s = find_symbol("_stack", true);
    s->value = 0x45F;
    s->flags = S_DEFINED | S_ABSOLUTE;
    // The map prints the symbol's value and not the number in the definition: _fresh:1 has no
    // value set up here and comes out as 0x0.
    definitions.global_definitions = {"_stack=0x45f", "_fresh:1"};
    // Each entry pairs an area name with the definition's text. A range is reduced to its start
    // for an existing area, so data shows 0x60 without 0x45f. eeprom names no area and is written
    // just as it was given.
    definitions.base_definitions = {{"text", "text:0x100"}, {"data", "data=0x60.0x45f"}, {"eeprom", "eeprom:0.0x1ff"}};
    std::string first = whole_map(nullptr);
    EXPECT_NE(first.find("\nUser Global Definitions\n\n_stack = 0x45f\n_fresh = 0x0\n"), std::string::npos) << first;
    EXPECT_NE(first.find("\nUser Base Address Definitions\n\ntext = 0x100\ndata = 0x60\neeprom:0.0x1ff\n\n"),
              std::string::npos)
        << first;
    // Writing the map changes the area: this flag marks its base as listed, and a later map leaves
    // it out.
    EXPECT_TRUE(text->link_flags & AREA_BASE_LISTED);
    // A second map in the same run lists only what names no area.
    std::string second = whole_map(nullptr);
    EXPECT_NE(second.find("\nUser Base Address Definitions\n\neeprom:0.0x1ff\n\n"), std::string::npos) << second;
}

// With no definitions, both section headings vanish as well, while the heading of the linked files
// stays even for an empty file list.
TEST_F(MapFile, NoDefinitionSectionsWhenThereAreNone) {
    std::string map = whole_map(nullptr);
    EXPECT_EQ(map,
              "NOTE: AVR Code addresses are word addresses\n"
              "All other addresses (including ones in FLASH) are byte addresses\n"
              "\nFiles Linked      [ module(s) ]\n\n"
              "\n");
}

TEST_F(MapFile, UndefinedSymbolsEndTheMap) {
    area("text", 0, 2, 0);
    segment(area_table.area_list, 0);
    InputFile* f = file("main.o");
    Header* h = header(f, "main");
    Symbol* s = find_symbol("_missing", true);
    // Referenced but not defined is what makes the symbol count as undefined.
    s->flags = S_REF;
    h->symbol_count = 1;
    // The message can name main.o because the symbol is found through the table of the module that
    // refers to it. The count and the vector have to agree, as both are filled by hand here.
    h->symbols = {s};
    std::string map = whole_map(f);
    EXPECT_TRUE(map.ends_with("main.o\t[ main ]\n\nfile 'main.o': undefined symbol '_missing'\n")) << map;
    EXPECT_EQ(diagnostics.error_count, 1);
}

}  // namespace
