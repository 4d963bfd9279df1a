// The target map and its lookup.

#include "compress/target_map.h"

#include <algorithm>
#include <cstdio>

#include "link/settings.h"
#include "util/records.h"

TargetMap* build_target_map(const CodeSegment& text) {
    auto* map = new_record<TargetMap>();
    for (uint32_t i = 0; i < text.size; ++i)
        if (text.info[i].has(WI_TARGET)) map->entries.push_back(TargetMapEntry{int32_t(i), 0});
    return map;
}

bool find_target(int32_t o, const TargetMap& map, int32_t* new_offset) {
    auto it = std::lower_bound(map.entries.begin(), map.entries.end(), o,
                               [](const TargetMapEntry& e, int32_t key) { return e.old_offset < key; });
    if (it == map.entries.end() || it->old_offset != o) return false;
    *new_offset = it->new_offset;
    return true;
}

int32_t lookup_target(int32_t o, const TargetMap& map, bool quiet) {
    int32_t n = 0;
    if (find_target(o, map, &n)) return n;
    if (quiet) return 0;
    std::fprintf(stderr, "Internal Error - no target at %#x.\n", unsigned(o));
    if (settings.diag_level < 1) compressor_abort();
    // A diagnostic run goes on to show every missing target, but its result
    // would hold transfers to offset 0: it is abandoned when it ends.
    compressor.missing_target = true;
    return 0;
}
