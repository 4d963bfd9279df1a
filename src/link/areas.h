#pragma once
#ifndef QLINK_LAYER_LINK
#error "a header of the link core, included from a layer below it"
#endif
// Areas and their placement into address ranges.
//
// An area is a named stretch of code or data ("text", "data", "idata", "bss",
// "eeprom", "vector", ...) that object modules contribute to. Every A line adds
// one module's contribution, an AreaSegment, to the Area of that name. Between
// the passes each area gets a base address and each segment its own address,
// drawn first-fit from lists of free address ranges; several areas can draw on
// one list, so a later area follows an earlier one. All addresses here are byte
// addresses, in the code space too.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct Header;
struct DbFile;
struct Area;

// Attribute bits of Area::flags, as the A line gives them.
enum : uint8_t {
    AREA_OVR = 0x04,  // every segment starts at the area's base ("ovr"; clear: "con")
    AREA_ABS = 0x08,  // absolute area ("abs"; clear: "rel")
    AREA_PAG = 0x10,  // paged: on a 256-byte boundary, at most 256 bytes ("pag")
    AREA_RAM = 0x20,  // "ram" (clear: "rom")
};

// Bits of Area::link_flags.
enum : uint32_t {
    AREA_BASED = 0x01,        // base and ranges came from a base-address definition
    AREA_BASE_LISTED = 0x02,  // printed in the map file's list of base definitions
};

// One node of a free-range list; empty when hi < lo.
struct AddressRange {
    AddressRange* next = nullptr;
    uint32_t lo = 0;  // lowest free address, moves up as segments are allocated
    uint32_t hi = 0;  // highest address of the range, inclusive
    // The pages of the same range behind this node up to pending_hi, not made
    // yet: a range of gigabytes would otherwise cost one node per 128 KiB
    // before anything is placed. The allocator makes them one at a time, in
    // order, when it reaches them, so first-fit places exactly as if they
    // had all been made.
    bool pending = false;
    uint32_t pending_hi = 0;
    // A later page of the same range as the node before it (the range was
    // cut at the page boundary, not given as two ranges).
    bool page_of_previous = false;
    bool used = false;  // a segment has been allocated from this node
};

struct DbFileList {
    DbFile* head = nullptr;
    DbFile* tail = nullptr;
};

// One module's contribution to one area.
struct AreaSegment {
    AreaSegment* next = nullptr;
    Area* area = nullptr;
    Header* header = nullptr;
    uint32_t addr = 0;
    uint32_t size = 0;
    bool continues = false;              // its code runs on into the next segment of the area
    bool joins_next = false;             // the next segment of the area is the module's next piece of it
    bool discarded = false;              // of a group another module links: no bytes, no definitions
    bool removed = false;                // dead-code removal dropped it: no bytes, no address, no symbols
    const std::string* group = nullptr;  // the signature of its group, or none
    std::string piece_name;              // from the A line, or empty
    uint32_t align = 1;                  // with -G: the segment starts at a multiple of it
    DbFileList debug_files;              // debug files declared while this segment was current
};

// A segment whose bytes go into the image: neither another module's copy of a
// group nor a piece that dead-code removal dropped.
inline bool segment_is_linked(const AreaSegment* segment) { return !segment->discarded && !segment->removed; }

struct Area {
    Area* next = nullptr;
    // Pass one appends at the tail; placement prepends a size-0 end marker, so a
    // relocatable area's first segment is that marker after link_areas().
    AreaSegment* segments = nullptr;
    AreaSegment* segments_tail = nullptr;  // last segment appended by pass one (a hint)
    uint32_t addr = 0;
    AddressRange* address_range = nullptr;  // may be shared with other areas
    uint32_t size = 0;
    uint32_t link_flags = 0;
    uint8_t flags = 0;
    std::string name;  // at most MAX_NAME characters
};

struct AreaTable {
    Area* area_list = nullptr;  // in order of first appearance
    Area* current_area = nullptr;
    AreaSegment* current_segment = nullptr;  // segment of the most recent A line
    // Allocator state: the area last allocated for, the node of the last "idata"
    // or "data" allocation, and the failures reported so far.
    std::string last_alloc_name;
    bool have_last_alloc = false;
    AddressRange* last_alloc_node = nullptr;
    int alloc_failures = 0;
    // Group signature -> the module whose segments of that group are linked.
    std::unordered_map<std::string, const Header*> groups;
};

extern AreaTable area_table;

// Pass-one handler of an A line; the cursor is just behind the letter.
void read_area_line();
// New segment of the current module in the area of that name (created when new).
void find_or_add_area(const char* name);
// The area of that name, or nullptr.
Area* find_area(const char* name);
// Appends free ranges covering lo..hi, cut into 64 KiB or 128 KiB pages.
void add_address_range(Area* area, uint32_t lo, uint32_t hi);
// Places every area, defines the end symbols, checks "idata" against "data".
void link_areas();

// What placement changes, saved before link_areas() so that the areas can be
// placed once more (with a segment grown in between): the areas' bases, sizes,
// range lists and segment lists, every range node and the allocator state.
struct PlacementSnapshot {
    struct AreaState {
        Area* area;
        AreaSegment* segments;
        AddressRange* address_range;
        uint32_t addr;
        uint32_t size;
    };
    struct RangeState {
        AddressRange* node;
        AddressRange* next;
        uint32_t lo;
        uint32_t hi;
        bool pending;
        uint32_t pending_hi;
        bool used;
    };
    std::vector<AreaState> areas;
    std::vector<RangeState> ranges;
    // The allocator state of AreaTable.
    std::string last_alloc_name;
    bool have_last_alloc = false;
    AddressRange* last_alloc_node = nullptr;
    int alloc_failures = 0;
};
PlacementSnapshot save_placement();
// Back to the saved state; placement may then run again.
void restore_placement(const PlacementSnapshot& snapshot);
uint32_t place_area_segments(Area* area);
uint32_t alloc_in_ranges(AddressRange* list, uint32_t size, const char* name);
// The same, at a multiple of align (a power of two): the first node that holds
// size bytes from its first such address on.
uint32_t alloc_aligned_in_ranges(AddressRange* list, uint32_t size, const char* name, uint32_t align);

// Object lines of the link core (A, S, T, R, P) are read field by field; a
// field that is missing is malformed input. True when a number in the current
// radix comes next; otherwise reports "<kind> line cut short" (the line ends)
// or "<kind> line: <what> expected" as a counted error and returns false.
bool expect_number(char kind, const char* what);
