// The two text rules of a resolution git has no say in, against
// hand-written expectations.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "sync/conflict_text.hpp"

namespace qel {
namespace {

TEST(ConflictText, WithoutACommonVersionTheCopysNewLinesFollowTheFile) {
    struct Case {
        const char* name;
        std::string file;
        std::string copy;
        std::string merged;
    };
    for (const Case& c : {
             Case{"new lines in order, common ones once", "a\nb\nc\n", "x\nb\ny\na\n",
                  "a\nb\nc\nx\ny\n"},
             Case{"a file without a final line end", "a\nb", "b\nc\n", "a\nb\nc\n"},
             Case{"the copy's other line ends hold the same lines", "a\nb\n", "a\r\nb\r\nc\r\n",
                  "a\nb\nc\r\n"},
             Case{"a line the copy holds twice comes once", "a\n", "x\nx\n", "a\nx\n"},
             Case{"the same content", "a\nb\n", "a\nb\n", "a\nb\n"},
             Case{"an empty file", "", "a\n", "a\n"},
         }) {
        EXPECT_EQ(file_then_copy_lines(c.file, c.copy), c.merged) << c.name;
    }
}

TEST(ConflictText, MarkersLeftAreFoundButNotLinesASideHeld) {
    const std::string file = "Title\n=======\nbody\n";
    const std::string copy = "Title\n=======\nbody, edited\n";
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> marker;
    };
    for (const Case& c : {
             Case{"none", "Title\n=======\nbody, merged\n", std::nullopt},
             Case{"an opening marker", "<<<<<<< journal.md (origin's side)\nx\n",
                  "<<<<<<< journal.md (origin's side)"},
             Case{"a closing one", "x\n>>>>>>> copy\n", ">>>>>>> copy"},
             Case{"a closing one with CR LF", "x\r\n>>>>>>> copy\r\n", ">>>>>>> copy"},
             Case{"the underline both sides held", "x\n=======\n", std::nullopt},
             Case{"more '=' than a marker has", "x\n========\n", std::nullopt},
             Case{"a marker mid-line is text", "x <<<<<<< y\n", std::nullopt},
         }) {
        // The middle marker "=======" is held by both sides here (a heading's
        // underline): never a marker for this pair.
        EXPECT_EQ(marker_left(c.text, file, copy), c.marker) << c.name;
    }
    EXPECT_EQ(marker_left("x\n=======\ny\n", "x\n", "y\n"), std::optional<std::string>("======="));
}

}  // namespace
}  // namespace qel
