// The index of records by name: finding, growing, names that hash alike.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/name_index.h"

namespace {

TEST(NameIndex, FindsWhatWasInsertedAndNothingElse) {
    NameIndexOf<int> index;
    EXPECT_EQ(index.find("a"), nullptr);  // an empty index
    int a = 1, b = 2, empty = 3;
    const std::string names[] = {"a", "ab", ""};
    index.insert(names[0], &a);
    index.insert(names[1], &b);
    index.insert(names[2], &empty);
    EXPECT_EQ(index.find("a"), &a);
    EXPECT_EQ(index.find("ab"), &b);
    EXPECT_EQ(index.find(""), &empty);
    EXPECT_EQ(index.find("A"), nullptr);  // case counts
    EXPECT_EQ(index.find("b"), nullptr);
    EXPECT_EQ(index.find(std::string_view("abc", 2)), &b);  // only the view's characters
    EXPECT_EQ(index.size(), 3u);
}

TEST(NameIndex, NamesWithTheSameBytesInAnotherOrderStayApart) {
    std::vector<std::string> names = {"bench_f12", "bench_f21", "bench_1f2", "bench_f1\x32"};
    NameIndexOf<std::string> index;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) index.insert(names[i], &names[i]);
    for (std::size_t i = 0; i + 1 < names.size(); ++i) EXPECT_EQ(index.find(names[i]), &names[i]);
    EXPECT_EQ(index.find(names.back()), &names[0]);  // the same text as the first
}

TEST(NameIndex, GrowsWithoutLosingNames) {
    std::vector<std::string> names;
    for (int i = 0; i < 50000; ++i) names.push_back("_n" + std::to_string(i * 7919));
    NameIndexOf<std::string> index;
    for (std::string& name : names) index.insert(name, &name);
    EXPECT_EQ(index.size(), names.size());
    for (std::string& name : names) ASSERT_EQ(index.find(name), &name) << name;
    EXPECT_EQ(index.find("_n1"), nullptr);
}

TEST(NameIndex, HashSpreadsNamesThatDifferInOneCharacter) {
    // The low bits pick the slot: names of one pattern must not share them.
    std::vector<int> seen(1024, 0);
    for (int i = 0; i < 1024; ++i) ++seen[name_hash("bench_f" + std::to_string(i)) & 1023];
    int used = 0;
    for (int n : seen) used += n != 0;
    EXPECT_GT(used, 550);  // a uniform hash fills about 647 of 1024
}

}  // namespace
