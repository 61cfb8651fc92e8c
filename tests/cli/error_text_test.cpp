#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "output/error_text.hpp"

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
}

// A system that refuses a new process is no missing git: the words say what
// the system said, not to install git.
TEST(PlainWords, ASpawnRefusedAtALimitIsNotAMissingGit) {
    const auto words = [](std::errc code) {
        return plain_words(GitError{SpawnFailed{std::make_error_code(code)}});
    };
    EXPECT_EQ(words(std::errc::no_such_file_or_directory),
              "git could not be started; is it installed and on the search path?");
    const std::string limited = words(std::errc::resource_unavailable_try_again);
    EXPECT_EQ(limited.find("installed"), std::string::npos) << limited;
    EXPECT_NE(limited.find(std::make_error_code(std::errc::resource_unavailable_try_again).message()),
              std::string::npos)
        << limited;
    EXPECT_NE(limited.find("limit of processes"), std::string::npos) << limited;
    EXPECT_NE(words(std::errc::permission_denied).find("permission denied"), std::string::npos);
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

// A watch prints a failure on one line; the commands the message gives to
// paste go on lines of their own after it, never joined into what a shell
// would run as one pipeline.
TEST(OneLine, LeavesTheCommandsToPasteForLinesOfTheirOwn) {
    const std::string advice =
        "fatal: origin's main was rewritten. Run these commands one by one:\n"
        "  git -C '/home/me/my notes' branch main-before-rewrite-20270104T090000Z main\n"
        "  git -C '/home/me/my notes' reset --keep origin/main\n"
        "then sync again.\n";
    EXPECT_EQ(one_line(advice),
              "fatal: origin's main was rewritten. Run these commands one by one: | then sync "
              "again.");
    EXPECT_EQ(pasteable_command_lines(advice),
              "  git -C '/home/me/my notes' branch main-before-rewrite-20270104T090000Z main\n"
              "  git -C '/home/me/my notes' reset --keep origin/main\n");
    EXPECT_EQ(pasteable_command_lines("fatal: no such remote\n  git pull is not it\n"), "");
}

}  // namespace
}  // namespace qel::cli
