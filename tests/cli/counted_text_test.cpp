// The counts on a sync's line: "1 file", "2 files", and "20,380" where a
// sync names only the first few of many left-out paths.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "rounds/sync_once.hpp"

namespace qel::cli {
namespace {

TEST(CountedText, GroupsDigitsInThrees) {
    const struct {
        std::size_t count;
        const char* text;
    } cases[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1,000"},
        {20380, "20,380"},
        {835886, "835,886"},
        {1234567, "1,234,567"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(with_thousands(c.count), c.text) << c.count;
    }
}

TEST(CountedText, SaysOneOrMany) {
    EXPECT_EQ(counted(0, "file", "files"), "0 files");
    EXPECT_EQ(counted(1, "file", "files"), "1 file");
    EXPECT_EQ(counted(2, "commit", "commits"), "2 commits");
}

}  // namespace
}  // namespace qel::cli
