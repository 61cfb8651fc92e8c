/*
 * Checks how arguments are quoted and joined into a Windows command line, without needing Windows
 * itself. One half is a round trip: build_command_line makes a line, and a splitter written here
 * takes it apart into wide strings that must equal the input. That splitter is pinned to fixed
 * examples of its own, because a mistake in it could hide a matching mistake in the quoting. The
 * other half compares exact text, which catches needless quotes that a round trip would let
 * through.
 */
#include <qel_sync/git/run_git.hpp>

#include "process/windows_command_line.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <qel_sync/text/utf16.hpp>

#include "tricky_command_line.hpp"

namespace qel {
namespace {

// Splits a command line the way the Microsoft C runtime documents it: the
// program name runs to the first blank outside quotes, with no escapes; each
// later argument honours quotes, "" inside quotes is a literal quote, and a
// run of backslashes is literal unless a quote follows, where each pair gives
// one backslash and an odd one makes the quote literal.
std::vector<std::wstring> reference_split(std::wstring_view line) {
    std::vector<std::wstring> args;
    std::size_t i = 0;
    const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };

    std::wstring program;
    bool quoted = false;
    // Quotes are dropped wherever they stand and a backslash is an ordinary character here, unlike
    // in the argument loop below.
    for (; i < line.size() && (quoted || !blank(line[i])); ++i) {
        if (line[i] == L'"') {
            quoted = !quoted;
        } else {
            program.push_back(line[i]);
        }
    }
    args.push_back(program);

    for (;;) {
        while (i < line.size() && blank(line[i])) {
            ++i;
        }
        // Tested after the blanks are skipped, so trailing blanks add no argument. An empty
        // argument written as "" still counts: its opening quote stops the skipping, and the loop
        // below then yields an empty string.
        if (i == line.size()) {
            return args;
        }
        std::wstring arg;
        bool in_quotes = false;
        // The end of the line also ends an argument whose quote was never closed.
        while (i < line.size() && (in_quotes || !blank(line[i]))) {
            const wchar_t c = line[i];
            if (c == L'\\') {
                std::size_t run = 0;
                while (i < line.size() && line[i] == L'\\') {
                    ++run;
                    ++i;
                }
                // With a\\\"b the run is 3: one backslash is kept, and the odd one makes the quote
                // literal, so it is consumed here. After an even run the quote is left in place
                // for the next turn of the loop, which treats it as a delimiter: a\\\\"b c" gives
                // a\\b c.
                if (i < line.size() && line[i] == L'"') {
                    arg.append(run / 2, L'\\');
                    if (run % 2 == 1) {
                        arg.push_back(L'"');
                        ++i;
                    }
                } else {
                    arg.append(run, L'\\');
                }
            } else if (c == L'"') {
                // The state stays quoted after the pair, so in a"b"" c d the blanks that follow
                // belong to the same argument and the result is ab" c d.
                if (in_quotes && i + 1 < line.size() && line[i + 1] == L'"') {
                    arg.push_back(L'"');
                    i += 2;
                } else {
                    in_quotes = !in_quotes;
                    ++i;
                }
            } else {
                arg.push_back(c);
                ++i;
            }
        }
        args.push_back(arg);
    }
}

TEST(ReferenceSplitter, ReadsTheDocumentedExamples) {
    // The examples that accompany the C runtime's parsing rules.
    using Args = std::vector<std::wstring>;
    EXPECT_EQ(reference_split(LR"(p "a b c" d e)"), (Args{L"p", L"a b c", L"d", L"e"}));
    EXPECT_EQ(reference_split(LR"(p "ab\"c" "\\" d)"), (Args{L"p", L"ab\"c", L"\\", L"d"}));
    EXPECT_EQ(reference_split(LR"(p a\\\b d"e f"g h)"), (Args{L"p", LR"(a\\\b)", L"de fg", L"h"}));
    EXPECT_EQ(reference_split(LR"(p a\\\"b c d)"), (Args{L"p", LR"(a\"b)", L"c", L"d"}));
    EXPECT_EQ(reference_split(LR"(p a\\\\"b c" d e)"), (Args{L"p", LR"(a\\b c)", L"d", L"e"}));
    EXPECT_EQ(reference_split(LR"(p a"b"" c d)"), (Args{L"p", L"ab\" c d"}));
}

TEST(WindowsCommandLine, EveryTrickyArgumentSplitsBackIntact) {
    testing::expect_tricky_arguments_split_back(reference_split);
}

struct QuotingCase {
    std::wstring_view argument;
    std::wstring_view quoted;
};

TEST(WindowsCommandLine, QuotesOnlyWhatMustBeQuoted) {
    const QuotingCase cases[] = {
        {L"plain", L"plain"},
        {L"", LR"("")"},
        {LR"(a\b)", LR"(a\b)"},
        {LR"(trailing\)", LR"(trailing\)"},
        {LR"(a\\"b)", LR"("a\\\\\"b")"},
        {L"a b", LR"("a b")"},
        {LR"(a b\)", LR"("a b\\")"},
        {LR"(a b\\)", LR"("a b\\\\")"},
        {LR"(a\b c)", LR"("a\b c")"},
        {LR"(")", LR"("\"")"},
        {LR"(\")", LR"("\\\"")"},
        {L"tab\there", L"\"tab\there\""},
        // The on-change command's arguments, which take the same quoting.
        {L"line\nfeed", L"\"line\nfeed\""},
        {L"vertical\vtab", L"\"vertical\vtab\""},
        {LR"(say "hi")", LR"("say \"hi\"")"},
        {LR"(C:\dir\file)", LR"(C:\dir\file)"},
        {LR"(C:\dir with space\)", LR"("C:\dir with space\\")"},
        {LR"(back\"quote)", LR"("back\\\"quote")"},
        {LR"(in\\middle of)", LR"("in\\middle of")"},
        {L"$(touch MARKER) %PATH% `x` ;|&<>", LR"("$(touch MARKER) %PATH% `x` ;|&<>")"},
        {L"no-space;|&<>*?", L"no-space;|&<>*?"},
        {L"\u00e9t\u00e9", L"\u00e9t\u00e9"},
    };
    for (const QuotingCase& c : cases) {
        // A new string for each case, so that the comparison sees this argument's text alone.
        std::wstring line;
        append_quoted_argument(line, c.argument);
        EXPECT_EQ(line, c.quoted) << "argument: "
                                  << ::testing::PrintToString(std::wstring(c.argument));
    }
}

TEST(WindowsCommandLine, ProgramNameIsBareAndArgumentsAreSpaceSeparated) {
    const std::vector<GitArg> args{"-C", "dir with space", "status"};
    EXPECT_EQ(build_command_line("git", args),
              std::optional<std::wstring>(LR"(git -C "dir with space" status)"));
    // With no arguments there is no separator after the program name either.
    EXPECT_EQ(build_command_line("git", {}), std::optional<std::wstring>(L"git"));
}

TEST(WindowsCommandLine, RefusesAnArgumentWithANulCharacter) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the length: as a plain literal the argument would end at the NUL and
    // read "before". One such argument refuses the whole line, although "ok" comes first, since a
    // Windows command line ends at its first NUL.
    const std::vector<GitArg> args{"ok", "before\0after"sv};
    EXPECT_EQ(build_command_line("git", args), std::nullopt);
}

TEST(WindowsCommandLine, PathArgumentsArriveAsText) {
    const std::filesystem::path path =
        std::filesystem::path("some dir") / std::filesystem::path(u8"f\u00E4le");
    const std::vector<GitArg> args{"-C", path};
    const std::optional<std::wstring> line = build_command_line("git", args);
    ASSERT_TRUE(line.has_value());
    // Put together at run time because the separator differs by platform, a backslash on Windows
    // and a slash elsewhere. The blank in the directory name means the path must be quoted to come
    // back as one argument.
    std::wstring expected = L"some dir";
    expected.push_back(static_cast<wchar_t>(std::filesystem::path::preferred_separator));
    expected += L"f\u00E4le";
    EXPECT_EQ(reference_split(*line), (std::vector<std::wstring>{L"git", L"-C", expected}));
}

}  // namespace
}  // namespace qel
