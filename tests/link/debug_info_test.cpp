// The d-line reader, the merge of sources and the move to final addresses.

#include <algorithm>
#include <string>
#include <vector>

#include "link/code_mapping.h"
#include "link/debug_file.h"
#include "link/debug_info.h"
#include "link_core_fixture.h"

namespace {

// Feeds object lines to pass one and checks the debug records that hang on the area segments:
// files with their functions, globals and structures, and functions with their lines and locals.
// read_and_place goes on to place the areas, move the records to final addresses and merge files
// of the same source. The last tests and the one on matching sources build records by hand and
// call the list and lookup functions directly. Everything needs debug level 1, which SetUp sets,
// because at level 0 no record is made.
class DebugInfoTest : public LinkCoreTest {
public:
    void SetUp() override {
        LinkCoreTest::SetUp();
        settings.debug_level = 1;
    }

    // Pass one over the lines, then the areas are placed and the records moved.
    static void read_and_place(const std::vector<std::string>& lines) {
        // Pass one leaves addresses relative to their segments. The segments get their own
        // addresses between the passes, and only then can the records be moved.
        pass_one(lines);
        between_passes();
        relocate_debug_info();
    }

    // Returns the first file of the first segment that has any. The expectation above the loop
    // does not stop the function, so the loop tests for a missing area again.
    static DbFile* only_file(const char* area_name) {
        Area* area = find_area(area_name);
        EXPECT_NE(area, nullptr);
        for (AreaSegment* s = area ? area->segments : nullptr; s; s = s->next)
            if (s->debug_files.head) return s->debug_files.head;
        return nullptr;
    }

    // Writes each record as line@address with both numbers in decimal, so address 0x104 appears as
    // 260.
    static std::vector<std::string> lines_of(const DbFunc* f) {
        std::vector<std::string> out;
        for (const DbLine* l = f->dbline_head.head; l; l = l->next)
            out.push_back(std::to_string(l->line) + "@" + std::to_string(l->addr));
        return out;
    }

    static std::vector<std::string> names(const DbFunc* f) {
        std::vector<std::string> out;
        for (; f; f = f->next) out.push_back(f->name);
        return out;
    }
};

const std::vector<std::string> MODULE_HEAD = {"H 2 areas 0 global symbols", "M m", "A text size 16 flags 0"};

// Puts the body behind a head that opens the area text, so that its d lines have a segment to
// belong to. The head sets no radix, and its numbers are read as decimal unless the body begins
// with a radix line, which affects what follows.
std::vector<std::string> module(std::vector<std::string> body) {
    std::vector<std::string> lines = MODULE_HEAD;
    lines.insert(lines.end(), body.begin(), body.end());
    return lines;
}

TEST_F(DebugInfoTest, WithoutDebugLevelNothingIsRead) {
    settings.debug_level = 0;
    pass_one(module({"d:file a.c", "d:func e f 0 fI"}));
    EXPECT_EQ(find_area("text")->segments->debug_files.head, nullptr);
    EXPECT_EQ(diagnostics.error_count, 0);
}

TEST_F(DebugInfoTest, RecordsOfAFunction) {
    pass_one(module({"d:file src/a.c", "d:func s f 4 fI", "d:stack 2 bytes", "d:sym l x -2 I", "d:sym r y 16 C",
                     "d:sym s z 6 C", "d:line -1 4", "d:line 10 4", "d:line 0 8", "d:line 11 8"}));
    DbFile* file = only_file("text");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->path, "src\\a.c");  // in the debug file's own form
    DbFunc* f = file->funcs.head;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name, "f");
    EXPECT_EQ(f->class_char, 's');
    EXPECT_EQ(f->type, "fI");
    EXPECT_EQ(f->addr, 4u);
    EXPECT_EQ(f->stack, "2 bytes");
    EXPECT_EQ(f->origin_line, 0);  // lines fed directly have no file line
    // The line after the end record belongs to no function.
    EXPECT_EQ(lines_of(f), (std::vector<std::string>{"-1@4", "10@4", "0@8"}));
    ASSERT_NE(f->locals.head, nullptr);
    EXPECT_EQ(f->locals.head->name, "x");
    // The value is kept unsigned, so the frame offset -2 has to be cast back.
    EXPECT_EQ(static_cast<int32_t>(f->locals.head->value), -2);
    EXPECT_EQ(f->locals.tail->class_char, 'r');
    // A static inside a function is one of the file's globals.
    ASSERT_NE(file->globals.head, nullptr);
    EXPECT_EQ(file->globals.head->name, "z");
    EXPECT_EQ(file->globals.head->segment, find_area("text")->segments);
    // The end line closed the function, so later records cannot be added to it by mistake.
    EXPECT_EQ(debug_info.current_func, nullptr);
}

TEST_F(DebugInfoTest, NumbersFollowTheRadixAndMayWrap) {
    pass_one(module({"X", "d:file a.c", "d:func e f 10 fI", "d:line FFFFFFFF 10", "d:line 1F 12", "d:line -A 14"}));
    // The X line makes the numbers hexadecimal: 1F is 31, -A is -10, and the addresses 10, 12 and
    // 14 are 16, 18 and 20. FFFFFFFF wraps to -1 and so counts as a start mark.
    EXPECT_EQ(lines_of(only_file("text")->funcs.head), (std::vector<std::string>{"-1@16", "31@18", "-10@20"}));
}

TEST_F(DebugInfoTest, TypesKeepTheirFirst132Characters) {
    settings.output_formats = OUT_HEX;  // no COFF: the cut type need not be well formed
    const std::string long_type = std::string(140, 'p') + "C";
    pass_one(module({"d:file a.c", "d:sym e g 0 " + long_type, "d:func e f 0 " + long_type}));
    DbFile* file = only_file("text");
    EXPECT_EQ(file->globals.head->type, std::string(132, 'p'));
    EXPECT_EQ(file->funcs.head->type, std::string(132, 'p'));
}

TEST_F(DebugInfoTest, StructuresOfFileAndFunction) {
    pass_one(module({"d:file a.c", "d:struct 4 pair", "d:field 0 a I", "d:field 2 b I", "d:func e f 0 fV",
                     "d:union 2 .3", "d:field 0 c C", "d:line 0 2", "d:struct 2 later"}));
    DbFile* file = only_file("text");
    DbStruct* pair = file->structs.head;
    ASSERT_NE(pair, nullptr);
    EXPECT_TRUE(pair->is_struct);
    EXPECT_EQ(pair->tag, "pair");
    EXPECT_EQ(pair->text, "4 pair");
    // -1 means that the structure has no entry in the COFF symbol table yet.
    EXPECT_EQ(pair->coff_index, -1);
    EXPECT_EQ(pair->fields.head->text, "0 a I");
    EXPECT_EQ(pair->fields.tail->text, "2 b I");
    DbStruct* u = file->funcs.head->structs.head;
    ASSERT_NE(u, nullptr);
    EXPECT_FALSE(u->is_struct);
    EXPECT_EQ(u->tag, ".3");
    // After the function's end a struct is the file's again.
    EXPECT_EQ(file->structs.tail->tag, "later");
}

TEST_F(DebugInfoTest, SourcesMatchIgnoringCaseWithinOneArea) {
    auto* text = new_record<Area>();
    auto* lit = new_record<Area>();
    auto file = [](const char* path) {
        auto* f = new_record<DbFile>();
        f->path = path;
        return f;
    };
    // A null result means that the source was new and has been added; otherwise the source found
    // earlier is returned.
    EXPECT_EQ(find_or_add_source(file("Src/Main.c"), text), nullptr);
    DbSource* first = debug_info.sources.head;
    EXPECT_EQ(find_or_add_source(file("src/main.C"), text), first);
    // The same path in another area is a source of its own.
    EXPECT_EQ(find_or_add_source(file("src/main.c"), lit), nullptr);
    // A path that merely begins with a known one is no match.
    EXPECT_EQ(find_or_add_source(file("src/main.cc"), text), nullptr);
    // Four files gave three sources, and the one found again used up no number.
    EXPECT_EQ(debug_info.sources.tail->number, 3);
    EXPECT_EQ(first->number, 1);
}

// A stand-in for the compressor's mapping: every address of the text moves
// down by 0x10.
uint32_t moved_down(uint32_t address) { return address - 0x10; }

TEST_F(DebugInfoTest, AddressesMoveWithTheirSegmentsAndOnlyTheTextIsMapped) {
    add_base_definition("text:0x100", false);
    add_base_definition("bss:0x200", false);
    code_mapping.map_code_address = moved_down;
    // One file spans two areas here: in_bss is read after the A line for bss but still belongs to
    // a.c. Its value must therefore move with its own segment and not with the text that the file
    // began in.
    read_and_place({"H 3 areas 0 global symbols", "M m", "A text size 40 flags 0", "d:file a.c", "d:func e f 20 fV",
                    "d:line -1 20", "d:line 5 20", "d:line 0 24", "d:sym e in_text 30 C", "A bss size 4 flags 20",
                    "d:sym e in_bss 2 I", "A lit size 2 flags 0", "d:file t.c", "d:func e g 0 fV", "d:line -1 0",
                    "d:line 1 0", "d:line 0 2", "d:sym e other 1 C"});
    DbFile* a = only_file("text");
    // Offset 20 becomes 0x100 + 20 = 276 once placed, and 260 after the mapping takes off 0x10.
    EXPECT_EQ(a->funcs.head->addr, 0x100u + 20 - 0x10);
    EXPECT_EQ(lines_of(a->funcs.head), (std::vector<std::string>{"-1@260", "5@260", "0@264"}));
    EXPECT_EQ(a->globals.head->value, 0x100u + 30 - 0x10);
    EXPECT_EQ(a->globals.tail->value, 0x200u + 2);  // its own segment is in bss
    DbFile* t = only_file("lit");
    // The address of lit is looked up and not assumed, as no base was given for it. Its function
    // and symbol must match it exactly, because a mapped address would be 0x10 lower.
    const uint32_t lit_base = find_area("lit")->addr;
    EXPECT_EQ(t->funcs.head->addr, lit_base);
    EXPECT_EQ(t->globals.head->value, lit_base + 1);
}

TEST_F(DebugInfoTest, FilesOfOneSourceAreMergedAndEachMovedOnce) {
    add_base_definition("text:0x100", false);
    read_and_place({"H 1 areas 0 global symbols",
                    "M a",
                    "A text size 8 flags 0",
                    "d:file lib/u.c",
                    "d:func e f 2 fV",
                    "d:line -1 2",
                    "d:line 1 2",
                    "d:line 0 4",
                    "H 1 areas 0 global symbols",
                    "M b",
                    "A text size 8 flags 0",
                    "d:file LIB/U.C",
                    "d:func e g 2 fV",
                    "d:line -1 2",
                    "d:line 1 2",
                    "d:line 0 4",
                    "d:sym s s 0 C",
                    "H 1 areas 0 global symbols",
                    "M c",
                    "A text size 8 flags 0",
                    "d:file lib/u.c",
                    "d:func e h 2 fV",
                    "d:line -1 2",
                    "d:line 1 2",
                    "d:line 0 4"});
    // The three paths differ at most in case and lie in the same area, so one source remains, and
    // it keeps the spelling of the first.
    ASSERT_EQ(debug_info.source_count, 1);
    DbFile* file = debug_info.sources.head->file;
    EXPECT_EQ(file->path, "lib\\u.c");
    EXPECT_EQ(names(file->funcs.head), (std::vector<std::string>{"f", "g", "h"}));
    std::vector<uint32_t> addresses;
    for (DbFunc* f = file->funcs.head; f; f = f->next) addresses.push_back(f->addr);
    // The three segments of 8 bytes start at 0x100, 0x108 and 0x110, and each function lies 2
    // bytes in. If records were moved again after being merged into the first file, g and h would
    // come out too high.
    EXPECT_EQ(addresses, (std::vector<uint32_t>{0x102, 0x10A, 0x112}));
    // The symbol is at offset 0 of the second module, so it needs that module's segment even
    // though its record now hangs on the first module's file.
    EXPECT_EQ(file->globals.head->value, 0x108u);
}

TEST_F(DebugInfoTest, RemovingRecordsKeepsTheRestInOrderWithItsTail) {
    struct Case {
        std::vector<std::string> names, dropped, kept;
    };
    // Removes the head, a middle record, the tail, everything and nothing, and finally searches an
    // empty list.
    const std::vector<Case> cases = {
        {{"a", "b", "c"}, {"a"}, {"b", "c"}},   {{"a", "b", "c"}, {"b"}, {"a", "c"}},
        {{"a", "b", "c"}, {"c"}, {"a", "b"}},   {{"a", "b", "c"}, {"a", "b", "c"}, {}},
        {{"a", "b", "c"}, {}, {"a", "b", "c"}}, {{}, {"a"}, {}},
    };
    for (const Case& c : cases) {
        DbList<DbFunc> list;
        for (const std::string& name : c.names) {
            auto* f = new_record<DbFunc>();
            f->name = name;
            list.append(f);
        }
        list.remove_if(
            [&](const DbFunc* f) { return std::find(c.dropped.begin(), c.dropped.end(), f->name) != c.dropped.end(); });
        EXPECT_EQ(names(list.head), c.kept);
        // The tail has to follow when the last record goes, and has to be null once the list is
        // empty.
        EXPECT_EQ(list.tail ? list.tail->name : "", c.kept.empty() ? "" : c.kept.back());
        // What is appended afterwards follows the kept records.
        auto* more = new_record<DbFunc>();
        more->name = "z";
        list.append(more);
        std::vector<std::string> with_more = c.kept;
        with_more.push_back("z");
        EXPECT_EQ(names(list.head), with_more);
    }
}

TEST_F(DebugInfoTest, StructTagsAreFoundByScopeThenInEarlierSourcesOfTheSamePath) {
    auto make_struct = [](DbList<DbStruct>& list, const char* tag, int32_t index) {
        auto* s = new_record<DbStruct>();
        s->tag = tag;
        s->coff_index = index;
        list.append(s);
    };
    auto source = [](const char* path) {
        auto* f = new_record<DbFile>();
        f->path = path;
        auto* s = new_record<DbSource>();
        s->file = f;
        debug_info.sources.append(s);
        return s;
    };
    // The order matters: sources listed before the current one are searched when its own scopes do
    // not have the tag.
    DbSource* earlier = source("x.c");
    DbSource* other_case = source("X.c");
    DbSource* current = source("x.c");
    make_struct(earlier->file->structs, "old", 3);
    make_struct(other_case->file->structs, "cased", 4);
    DbList<DbStruct> function_structs;
    make_struct(function_structs, "both", 20);
    make_struct(current->file->structs, "both", 10);
    make_struct(current->file->structs, "unwritten", -1);
    debug_info.writing_source = current;
    debug_info.file_scope = &current->file->structs;
    debug_info.function_scope = &function_structs;
    // Both scopes know this tag, and the function's 20 wins over the file's 10.
    EXPECT_EQ(find_struct_tag("both", false), 20);
    EXPECT_EQ(find_struct_tag("old", false), 3);
    // With true the search ends at the current scopes, so a tag known to an earlier source alone
    // is not found.
    EXPECT_EQ(find_struct_tag("old", true), -1);
    EXPECT_EQ(find_struct_tag("cased", false), -1);  // earlier sources match their path exactly
    // The structure is in scope, but its index is still -1, so the answer is the same as for an
    // unknown tag.
    EXPECT_EQ(find_struct_tag("unwritten", false), -1);
    // Tags are compared with their case, unlike the paths in find_or_add_source.
    EXPECT_EQ(find_struct_tag("Both", false), -1);
}

}  // namespace
