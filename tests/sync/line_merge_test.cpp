// The line merge of added lines and of the union driver, against
// hand-written expectations: where both sides only added lines both
// sides' lines are in the result, origin's first, and nothing else moves;
// where either changed or removed a line the other touched there is no
// result.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "sync/line_merge.hpp"

namespace qel {
namespace {

struct Case {
    const char* name;
    const char* base;
    const char* ours;    // this machine's
    const char* theirs;  // origin's
    std::optional<std::string> added;  // merge_added_lines
};

TEST(LineMerge, AddedLinesOnBothSidesAreKeptWithOriginsFirst) {
    const std::optional<std::string> none;
    for (const Case& c : {
             Case{"two appends at the end", "day 1\n", "day 1\nlaptop\n", "day 1\ndesktop\n",
                  "day 1\ndesktop\nlaptop\n"},
             Case{"two entries under one heading",
                  "# Monday\n- a\n# Tuesday\n- b\n",
                  "# Monday\n- a\n- laptop\n# Tuesday\n- b\n",
                  "# Monday\n- a\n- desktop\n# Tuesday\n- b\n",
                  "# Monday\n- a\n- desktop\n- laptop\n# Tuesday\n- b\n"},
             Case{"insertions in different places, one of them at the same place",
                  "a\nb\nc\n", "x\na\nb\nc\nours\n", "a\nb\ny\nc\ntheirs\n",
                  "x\na\nb\ny\nc\ntheirs\nours\n"},
             Case{"several lines each", "top\n", "top\n1\n2\n", "top\n3\n4\n5\n",
                  "top\n3\n4\n5\n1\n2\n"},
             Case{"the same line added on both sides appears once", "a\n", "a\nsame\n",
                  "a\nsame\n", "a\nsame\n"},
             Case{"a shared first and last line is not doubled", "a\n",
                  "a\n## new\nlaptop\nend\n", "a\n## new\ndesktop\nend\n",
                  "a\n## new\ndesktop\nlaptop\nend\n"},
             Case{"an empty common version", "", "laptop\n", "desktop\n", "desktop\nlaptop\n"},
             Case{"CR LF lines are compared with their ends", "a\r\n", "a\r\nb\r\n",
                  "a\r\nc\r\n", "a\r\nc\r\nb\r\n"},
             Case{"a common version without a final newline is appended to", "day 1",
                  "day 1\nlaptop\n", "day 1\ndesktop\n", "day 1\ndesktop\nlaptop\n"},
             Case{"a side that adds no line end keeps the last line without one", "day 1",
                  "day 1\nlaptop", "day 1\ndesktop\n", "day 1\ndesktop\nlaptop"},
             Case{"both keep the last line without an end", "a\nb", "x\na\nb", "a\ny\nb",
                  "x\na\ny\nb"},
             Case{"a line changed on one side next to the other's addition", "a\nb\n",
                  "a\nb, edited\n", "a\nb\nnew\n", none},
             Case{"the same line changed differently", "a\nb\nc\n", "a\nB1\nc\n", "a\nB2\nc\n",
                  none},
             Case{"a line removed on one side where the other added", "a\nb\nc\n", "a\nc\n",
                  "a\nb\nnew\nc\n", none},
             Case{"a side that adds a last line without a line end", "a\n", "a\nb",
                  "a\nc\n", "a\nc\nb"},
             Case{"a side that removes the final line end changed the last line",
                  "a\nb\n", "a\nb", "a\nb\nc\n", none},
             Case{"a removed final line end far from the other side's addition",
                  "a\nb\nc\n", "a\nb\nc", "new\na\nb\nc\n", "new\na\nb\nc"},
             Case{"an edit far from the other side's addition merges", "a\nb\nc\nd\n",
                  "A\nb\nc\nd\n", "a\nb\nc\nd\ne\n", "A\nb\nc\nd\ne\n"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(merge_added_lines(c.base, c.ours, c.theirs), c.added);
    }
}

// git's virtual base of a criss-cross merge holds the conflict its own
// bases had, with markers; both sides of it were in the history of both
// machines.
TEST(LineMerge, AVirtualBaseWithConflictMarkersIsReadWithBothSidesKept) {
    const std::string base =
        "journal\n"
        "<<<<<<< Temporary merge branch 1\n"
        "from A\n"
        "=======\n"
        "from B\n"
        ">>>>>>> Temporary merge branch 2\n";
    EXPECT_EQ(merge_added_lines(base, "journal\nfrom A\nfrom B\nlaptop\n",
                                "journal\nfrom A\nfrom B\ndesktop\n"),
              "journal\nfrom A\nfrom B\ndesktop\nlaptop\n");
    // diff3 style: the ancestor section is no one's line.
    const std::string diff3 =
        "journal\n"
        "<<<<<<< A\n"
        "from A\n"
        "||||||| base\n"
        "old\n"
        "=======\n"
        "from B\n"
        ">>>>>>> B\n";
    EXPECT_EQ(merge_added_lines(diff3, "journal\nfrom A\nfrom B\nlaptop\n",
                                "journal\nfrom A\nfrom B\ndesktop\n"),
              "journal\nfrom A\nfrom B\ndesktop\nlaptop\n");
}

// A Markdown heading underlined with '=' is no marker, nor is a marker
// without its end: the text is taken as it stands.
TEST(LineMerge, MarkerLikeLinesOfAnOrdinaryTextAreLines) {
    EXPECT_EQ(merge_added_lines("Title\n=======\n", "Title\n=======\nlaptop\n",
                                "Title\n=======\ndesktop\n"),
              "Title\n=======\ndesktop\nlaptop\n");
    EXPECT_EQ(merge_added_lines("<<<<<<< x\nkept\n", "<<<<<<< x\nkept\nlaptop\n",
                                "<<<<<<< x\nkept\ndesktop\n"),
              "<<<<<<< x\nkept\ndesktop\nlaptop\n");
}

TEST(LineMerge, UnionKeepsBothSidesOfAChangedRegionThisMachinesFirst) {
    EXPECT_EQ(merge_union("a\nb\nc\n", "a\nB1\nc\n", "a\nB2\nc\n"), "a\nB1\nB2\nc\n");
    EXPECT_EQ(merge_union("day 1\n", "day 1\nlaptop\n", "day 1\ndesktop\n"),
              "day 1\nlaptop\ndesktop\n");
}

TEST(LineMerge, LongFilesWithAFewAdditionsMerge) {
    std::string base;
    for (int i = 0; i < 20000; ++i) {
        base += "line " + std::to_string(i) + "\n";
    }
    const std::string ours = "laptop first\n" + base + "laptop\n";
    const std::string theirs = base + "desktop\n";
    EXPECT_EQ(merge_added_lines(base, ours, theirs), "laptop first\n" + base + "desktop\nlaptop\n");
}

TEST(LineMerge, FilesThatDifferEverywhereGiveNoMerge) {
    std::string base, ours, theirs;
    for (int i = 0; i < 5000; ++i) {
        base += "b" + std::to_string(i) + "\n";
        ours += "o" + std::to_string(i) + "\n";
        theirs += "t" + std::to_string(i) + "\n";
    }
    EXPECT_EQ(merge_added_lines(base, ours, theirs), std::nullopt);
}

TEST(LineMerge, BinaryIsANulInTheFirst8000Bytes) {
    EXPECT_TRUE(looks_binary(std::string("ab\0c", 4)));
    EXPECT_FALSE(looks_binary("plain text\n"));
    EXPECT_FALSE(looks_binary(std::string(8000, 'x') + std::string(1, '\0')));
}

}  // namespace
}  // namespace qel
