/*
 * Checks the exact text of each GitError alternative, through to_string and through the stream
 * operators, and the quoting used for git's standard error. The quoting has a table of its own,
 * which covers control characters, invisible characters and broken UTF-8.
 */
#include <qel_sync/git/git_error.hpp>

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <system_error>

namespace qel {
namespace {

using namespace std::string_literals;

// SpawnFailed has an os_error member, left at its default here, yet its text is the bare name.
TEST(GitErrorText, NamesAloneForAlternativesWithoutData) {
    EXPECT_EQ(to_string(GitError{SpawnFailed{}}), "SpawnFailed");
    EXPECT_EQ(to_string(GitError{Timeout{}}), "Timeout");
}

// In the raw string the \n is a backslash and a letter, while the input holds a real line feed.
TEST(GitErrorText, NonzeroQuotesTheStandardErrorText) {
    EXPECT_EQ(to_string(GitError{Nonzero{"fatal: not a git repository\n"}}),
              R"(Nonzero { stderr: "fatal: not a git repository\n" })");
    EXPECT_EQ(to_string(GitError{Nonzero{""}}), R"(Nonzero { stderr: "" })");
}

// A category of our own makes the expected text independent of the
// platform's wording; the message ends in a line break as Windows' do.
class DiskCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "disk"; }
    std::string message(int) const override { return "disk on fire\r\n"; }
};

// An error_code keeps a pointer to its category, and categories are equal only if they are the
// same object, so one static instance serves all codes.
const DiskCategory& disk_category() {
    static const DiskCategory category;
    return category;
}

// The message ends in "\r\n", which must be gone before the closing bracket.
TEST(GitErrorText, IoShowsCategoryValueAndMessage) {
    EXPECT_EQ(to_string(GitError{Io{std::error_code(7, disk_category())}}),
              "Io(disk:7: disk on fire)");

    // The number and wording of this code belong to the platform, so the expected text is built
    // from the code itself.
    const std::error_code broken = std::make_error_code(std::errc::broken_pipe);
    EXPECT_EQ(to_string(GitError{Io{broken}}),
              "Io(generic:" + std::to_string(broken.value()) + ": " + broken.message() + ")");
}

TEST(GitErrorText, StreamFormsMatchTheTextForm) {
    const auto streamed = [](const auto& alternative) {
        std::ostringstream out;
        out << alternative;
        return out.str();
    };
    EXPECT_EQ(streamed(SpawnFailed{}), "SpawnFailed");
    EXPECT_EQ(streamed(Timeout{}), "Timeout");
    EXPECT_EQ(streamed(Nonzero{"a\tb"}), R"(Nonzero { stderr: "a\tb" })");
    EXPECT_EQ(streamed(Io{std::error_code(7, disk_category())}), "Io(disk:7: disk on fire)");
    // Test frameworks print a GitError through these.
    EXPECT_NE(
        ::testing::PrintToString(GitError{Nonzero{"x\n"}}).find(R"(Nonzero { stderr: "x\n" })"),
        std::string::npos);
}

struct QuoteCase {
    const char* name;
    std::string text;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// QuoteCase; failures then show the case's name.
void PrintTo(const QuoteCase& c, std::ostream* out) {
    *out << c.name;
}

class QuotedTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuotedTest, EscapesWhatCannotBeShownAsIs) {
    EXPECT_EQ(qel::quoted(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, QuotedTest,
    ::testing::Values(
        QuoteCase{"Plain", "error: x", R"("error: x")"},
        QuoteCase{"Backslash", R"(C:\repo)", R"("C:\\repo")"},
        QuoteCase{"DoubleQuote", R"(say "hi")", R"("say \"hi\"")"},
        QuoteCase{"TabCarriageReturnLineFeed", "a\tb\rc\n", R"("a\tb\rc\n")"},
        QuoteCase{"Nul", "a\0b"s, R"("a\0b")"},
        QuoteCase{"OtherC0Controls", "\x01\x1B\x1F", R"("\u{1}\u{1b}\u{1f}")"},
        QuoteCase{"Delete", "\x7F", R"("\u{7f}")"},
        QuoteCase{"C1Controls", "\xC2\x80\xC2\x85\xC2\x9F", R"("\u{80}\u{85}\u{9f}")"},
        QuoteCase{"InvisibleSpacesAndMarks",
                  "\xC2\xA0\xC2\xAD\xE2\x80\x8B\xE2\x80\xAE\xE2\x80\xA8\xEF\xBB\xBF",
                  R"("\u{a0}\u{ad}\u{200b}\u{202e}\u{2028}\u{feff}")"},
        QuoteCase{"PrivateUseAndNoncharacters", "\xEE\x80\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
                  R"("\u{e000}\u{ffff}\u{10ffff}")"},
        QuoteCase{"PrintableBeyondAscii",
                  "\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD ~",
                  "\"\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD ~\""},
        QuoteCase{"InvalidBytesShowAsReplacement", "a\xFF", "\"a\xEF\xBF\xBD\""}),
    [](const ::testing::TestParamInfo<QuoteCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel
