#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "error_text.hpp"

namespace qel::cli {
namespace {

TEST(PlainWords, GivesGitsOwnMessageNotTheDiagnosticForm) {
    const std::string said =
        plain_words(GitError{Nonzero{"Rebasing (1/1)\rerror: could not apply 5d4797d... local\n"
                                     "hint: Resolve all conflicts manually\n"
                                     "Could not apply 5d4797d... local\n"}});
    EXPECT_EQ(said, "error: could not apply 5d4797d... local\nCould not apply 5d4797d... local");
    EXPECT_EQ(said.find("Nonzero"), std::string::npos);
}

TEST(PlainWords, NamesEveryOtherFailure) {
    EXPECT_EQ(plain_words(GitError{Nonzero{" \n"}}), "git failed without saying why");
    EXPECT_NE(plain_words(GitError{SpawnFailed{}}).find("could not be started"), std::string::npos);
    EXPECT_NE(plain_words(GitError{Timeout{}}).find("time limit"), std::string::npos);
    const std::error_code broken = std::make_error_code(std::errc::broken_pipe);
    EXPECT_EQ(plain_words(GitError{Io{broken}}), "reading from git failed: " + broken.message());
}

TEST(Printable, KeepsTheTerminalOutOfReach) {
    EXPECT_EQ(printable("a\x1b[2Jb\tc\nd\x7f"), "a?[2Jb\tc\nd?");
    EXPECT_EQ(printable("one\r\ntwo\rthree"), "one\ntwo\nthree");
    EXPECT_EQ(printable("bad\xff"), "bad\xef\xbf\xbd");
}

TEST(OneLine, JoinsTheNonEmptyLines) {
    EXPECT_EQ(one_line("  first \n\n second\n"), "first | second");
    EXPECT_EQ(one_line("single"), "single");
}

}  // namespace
}  // namespace qel::cli
