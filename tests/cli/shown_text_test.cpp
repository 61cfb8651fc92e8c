// Names from outside in the tool's lines and in the command it tells the
// user to paste.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "output/shown_text.hpp"

namespace qel::cli {
namespace {

struct Case {
    std::string name;
    std::string shown;
    std::string quoted;
};

TEST(ShownText, NamesNeverSplitALineAndStayOneWordInAShell) {
    const Case cases[] = {
        {"/home/me/notes", "/home/me/notes", "/home/me/notes"},
        {"my notes", "my notes", "'my notes'"},
        {"$(touch M) `x` \"q\"", "$(touch M) `x` \"q\"", "'$(touch M) `x` \"q\"'"},
        {"it's", "it's", "'it'\\''s'"},
        {"caf\xc3\xa9", "caf\xc3\xa9", "'caf\xc3\xa9'"},
        {"a\nb", "a\\x0ab", "$'a\\x0ab'"},
        {"\x1b[31m", "\\x1b[31m", "$'\\x1b[31m'"},
        {"\xff\xfe", "\\xff\\xfe", "$'\\xff\\xfe'"},
        // C1 control (U+009B, the one-byte CSI) as its two bytes.
        {"x\xc2\x9by", "x\\xc2\\x9by", "$'x\\xc2\\x9by'"},
        {"it's\t\\", "it's\\x09\\", "$'it\\'s\\x09\\\\'"},
        {"", "", "''"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown_name(c.name), c.shown) << c.name;
        EXPECT_EQ(shell_quoted(c.name), c.quoted) << c.name;
    }
}

// git quotes names raw in its messages; quoted in a line, they are shown as
// the line's own prefix shows them.
TEST(ShownText, NamesInGitsWordsAreShownEscaped) {
    EXPECT_EQ(with_names_shown("fatal: 'a\nb' is not a valid branch name\nand 'a\nb' again",
                               {"a\nb", "/plain/dir"}),
              "fatal: 'a\\x0ab' is not a valid branch name\nand 'a\\x0ab' again");
    EXPECT_EQ(with_names_shown("in /tmp/\x1b[31m: x", {"main", "/tmp/\x1b[31m"}),
              "in /tmp/\\x1b[31m: x");
    EXPECT_EQ(with_names_shown("nothing\nto change", {"", "nothing"}), "nothing\nto change");
}

// Pasted into cmd.exe, '...' is no quoting at all (`cd 'C:\my notes'` looks
// for a directory named with the quotes); double quotes work there and in
// PowerShell.
TEST(ShownText, WindowsWordsAreDoubleQuotedForCmdAndPowerShell) {
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\Users\\me\\notes", "C:\\Users\\me\\notes"},
        {"Z:\\work\\my notes", "\"Z:\\work\\my notes\""},
        {"C:\\it's", "\"C:\\it's\""},
        {"C:\\100%\\x", "\"C:\\100%\\x\""},
        {"a\"b", "\"a\"\"b\""},
        {"C:\\caf\xc3\xa9", "\"C:\\caf\xc3\xa9\""},
        {"a\nb", "\"a\\x0ab\""},
        {"", "\"\""},
    };
    for (const auto& [word, quoted] : cases) {
        EXPECT_EQ(windows_shell_quoted(word), quoted) << word;
    }
}

// The stash hint quotes for the shell people paste into on this platform.
TEST(ShownText, PasteableWordsFollowThePlatformsShell) {
#ifdef _WIN32
    EXPECT_EQ(pasteable_quoted("Z:\\my notes"), "\"Z:\\my notes\"");
#else
    EXPECT_EQ(pasteable_quoted("/home/me/my notes"), "'/home/me/my notes'");
#endif
}

}  // namespace
}  // namespace qel::cli
