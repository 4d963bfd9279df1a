// The store of link records: zero-filled, aligned, alive until released, and
// destroyed when released.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/records.h"

namespace {

int destroyed = 0;

struct Counted {
    std::string name;
    int value;
    ~Counted() { ++destroyed; }
};

struct alignas(64) Wide {
    char bytes[100];
};

struct Huge {
    unsigned char bytes[600 * 1024];  // larger than one block of the store
};

TEST(Records, ZeroFilledAlignedAndKeptUntilReleased) {
    release_records();
    destroyed = 0;
    std::vector<Counted*> made;
    for (int i = 0; i < 50000; ++i) {  // many blocks' worth
        Counted* c = new_record<Counted>();
        EXPECT_EQ(c->value, 0);
        EXPECT_TRUE(c->name.empty());
        c->name = "a name too long for the small-string buffer " + std::to_string(i);
        c->value = i;
        made.push_back(c);
        if (i % 1000 == 0) {
            Wide* w = new_record<Wide>();
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(w) % 64, 0u);
            EXPECT_EQ(w->bytes[99], 0);
        }
    }
    Huge* h = new_record<Huge>();
    EXPECT_EQ(h->bytes[sizeof h->bytes - 1], 0);
    h->bytes[0] = 1;
    Counted* after = new_record<Counted>();
    after->value = -1;
    for (int i = 0; i < 50000; ++i) {
        ASSERT_EQ(made[i]->value, i);
        ASSERT_EQ(made[i]->name, "a name too long for the small-string buffer " + std::to_string(i));
    }
    EXPECT_EQ(destroyed, 0);
    release_records();
    EXPECT_EQ(destroyed, 50001);
    Counted* again = new_record<Counted>();  // the store works on after a release
    EXPECT_EQ(again->value, 0);
    release_records();
}

}  // namespace
