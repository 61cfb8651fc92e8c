// The Windows command line the on-change command gets, checked against the
// splitting rules of the C runtime and CommandLineToArgvW, written out by
// hand. The hook tests on the Windows lane then send such lines through
// CreateProcessW and CommandLineToArgvW for real.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows_command_line_text.hpp"

namespace qel::cli {
namespace {

struct QuoteCase {
    std::string argument;
    std::string quoted;
};

TEST(WindowsCommandLineText, QuotesAnArgumentOnlyWhereTheSplitterWouldCutOrEatIt) {
    const std::vector<QuoteCase> cases = {
        {"plain", "plain"},
        {"", R"("")"},
        {"two words", R"("two words")"},
        {"tab\there", "\"tab\there\""},
        {"line\nfeed", "\"line\nfeed\""},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\dir\file)", R"(C:\dir\file)"},
        {R"(C:\dir with space\)", R"("C:\dir with space\\")"},
        {R"(back\"quote)", R"("back\\\"quote")"},
        {R"(two\\"quote)", R"("two\\\\\"quote")"},
        {R"(in\\middle of)", R"("in\\middle of")"},
        {"$(touch MARKER) %PATH% `x` ;|&<>", R"("$(touch MARKER) %PATH% `x` ;|&<>")"},
        {"no-space;|&<>*?", "no-space;|&<>*?"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
    };
    for (const QuoteCase& c : cases) {
        EXPECT_EQ(quote_windows_argument(c.argument), c.quoted) << c.argument;
    }
}

TEST(WindowsCommandLineText, QuotesTheProgramWithoutEscapesAndRefusesWhatCannotPass) {
    EXPECT_EQ(windows_command_line({R"(C:\Program Files\hook.exe)", "a b", "c"}),
              R"("C:\Program Files\hook.exe" "a b" c)");
    EXPECT_EQ(windows_command_line({R"(C:\dir\)"}), R"("C:\dir\")");
    EXPECT_EQ(windows_command_line({"say\"hi"}), std::nullopt);
    EXPECT_EQ(windows_command_line({"hook", std::string("nul\0byte", 8)}), std::nullopt);
    EXPECT_EQ(windows_command_line({}), std::nullopt);
}

}  // namespace
}  // namespace qel::cli
