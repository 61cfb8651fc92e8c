/*
 * Checks the script parser and its text escapes through their public functions. The escape cases
 * cover the round trip, each accepted form and the malformed ones; the parser cases compare the
 * steps of a good script and the exact error messages of bad ones.
 */
#include "fake_git/script.hpp"

#include <gtest/gtest.h>

namespace qel::fake_git {
namespace {

TEST(ScriptText, EscapeRoundTripsEveryByte) {
    std::string bytes;
    for (int value = 0; value < 256; ++value) {
        bytes += static_cast<char>(value);
    }
    const std::string text = escape_script_text(bytes);
    // A raw line end in the escaped text would split the command in two when the script is parsed.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(unescape_script_text(text), bytes);
}

TEST(ScriptText, DocumentedEscapes) {
    // The zero byte is added on its own because a std::string built from a literal stops at the
    // first one.
    EXPECT_EQ(unescape_script_text("a\\nb\\rc\\td\\\\e\\0f\\x41\\xfF"),
              std::string("a\nb\rc\td\\e") + '\0' + "fA\xff");
}

TEST(ScriptText, RejectsMalformedEscapes) {
    // In order: nothing after the backslash, an unknown letter, one digit missing, a first digit
    // that is not hexadecimal, and one digit missing again.
    for (const char* text : {"\\", "x\\q", "\\x4", "\\xZ1", "\\x1"}) {
        EXPECT_EQ(unescape_script_text(text), std::nullopt) << text;
    }
}

TEST(Script, ParsesCommandsInOrderWithWindowsLineEnds) {
    // Mixes CRLF and LF, has a line holding only a CR, and ends without a newline.
    const ParsedScript parsed =
        parse_script("stdout a b\r\n\r\nexit 129\r\nargs-to out.bin\nsleep 5");
    ASSERT_EQ(parsed.error, "");
    ASSERT_EQ(parsed.steps.size(), 4u);
    EXPECT_EQ(parsed.steps[0].op, Op::Stdout);
    EXPECT_EQ(parsed.steps[0].text, "a b");
    EXPECT_EQ(parsed.steps[1].op, Op::Exit);
    EXPECT_EQ(parsed.steps[1].number, 129u);
    EXPECT_EQ(parsed.steps[2].op, Op::ArgsTo);
    EXPECT_EQ(parsed.steps[2].text, "out.bin");
    EXPECT_EQ(parsed.steps[3].op, Op::Sleep);
    EXPECT_EQ(parsed.steps[3].number, 5u);
}

// A rejected script keeps no steps, not even those before the bad line: the
// fake git must run nothing of a script it cannot read whole.
TEST(Script, RejectsBadLinesNamingTheLineAndKeepsNoStep) {
    struct Case {
        const char* script;
        const char* error;
    };
    const Case cases[] = {
        {"exit 0\nfrobnicate", "line 2: unknown command `frobnicate'"},
        {"stdout a\r\n\r\n\nstderr b\nsleep 1s\nexit 0",
         "line 5: sleep needs a non-negative number"},
        {"args-to out.bin\nstdout ok\\\nexit 0", "line 2: stdout bad escape in text"},
        {"exit -1", "line 1: exit needs a non-negative number"},
        {"exit 4294967296", "line 1: exit needs a non-negative number"},
        {"echo-stdin now", "line 1: echo-stdin takes no argument"},
        {"sleep", "line 1: sleep needs a non-negative number"},
        {"args-to", "line 1: args-to needs an argument"},
        {"stdout \\q", "line 1: stdout bad escape in text"},
    };
    for (const Case& c : cases) {
        const ParsedScript parsed = parse_script(c.script);
        EXPECT_EQ(parsed.error, c.error) << c.script;
        EXPECT_EQ(parsed.steps.size(), 0u) << c.script;
    }
}

}  // namespace
}  // namespace qel::fake_git
