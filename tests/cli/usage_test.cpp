// The command line itself: usage errors, help and version, and the home
// directory's fatal error. None of these needs git.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fake_git/fake_git_fixture.hpp"
#include "sync_fixtures/fixture_test.hpp"
#include "sync_fixtures/native_text.hpp"
#include "tool_test_support.hpp"

namespace qel::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kToolUsage =
    "usage: qel-sync {pull,status,watch,sync,sync-now,pause,resume,conflicts,resolve,history,"
    "restore,doctor,service} [options]";
constexpr const char* kPullUsage =
    "usage: qel-sync pull [-C <dir>] [<branch>] [--timeout <duration>] "
    "[--restore-local-changes] [--home <dir>]";
constexpr const char* kStatusUsage =
    "usage: qel-sync status [--json | --state-json] [-C <dir>] [--home <dir>] | status --all "
    "[--json] | status --forget <dir>";
constexpr const char* kWatchUsage =
    "usage: qel-sync watch [-C <dir>] [<branch>] [--every <duration>] [--timeout <duration>] "
    "[--restore-local-changes] [--max-failures <n>] [--push] [--message <text>] "
    "[--max-file-size <size>] [--settle <duration>] [--no-file-events] [--home <dir>]";
constexpr const char* kSyncNowUsage = "usage: qel-sync sync-now [-C <dir>] [--home <dir>]";
constexpr const char* kDoctorUsage =
    "usage: qel-sync doctor [-C <dir>] [--max-file-size <size>] [--timeout <duration>] [--json] "
    "[--home <dir>]";
constexpr const char* kPauseUsage = "usage: qel-sync pause [-C <dir>] [--home <dir>]";
constexpr const char* kResumeUsage = "usage: qel-sync resume [-C <dir>] [--home <dir>]";
constexpr const char* kSyncUsage =
    "usage: qel-sync sync [-C <dir>] [<branch>] [--message <text>] [--max-file-size <size>] "
    "[--timeout <duration>] [--home <dir>]";

struct UsageCase {
    std::vector<std::string> args;
    const char* usage;
};

TEST(ToolUsage, ErrorsExitWithTwoAndAShortUsageLine) {
    run_fixture_test([] {
        const TemporaryHome home;
        const std::vector<UsageCase> cases = {
            {{}, kToolUsage},
            {{"frob"}, kToolUsage},
            {{"--bogus"}, kToolUsage},
            {{"pull", "--bogus"}, kPullUsage},
            {{"pull", "one", "two"}, kPullUsage},
            {{"pull", "-C"}, kPullUsage},
            {{"status", "--json", "extra"}, kStatusUsage},
            {{"status", "--every", "5m"}, kStatusUsage},
            // --all is every listed working copy: not one, nor one home's.
            {{"status", "--all", "-C", "."}, kStatusUsage},
            {{"status", "--all", "--home", "h"}, kStatusUsage},
            {{"status", "--all", "--state-json"}, kStatusUsage},
            {{"status", "--forget", "x", "--json"}, kStatusUsage},
            {{"status", "--forget", "x", "-C", "x"}, kStatusUsage},
            {{"watch", "--every"}, kWatchUsage},
            {{"watch", "--every", "0s"}, kWatchUsage},
            {{"watch", "--every", "5"}, kWatchUsage},
            {{"watch", "--every", "1.5h"}, kWatchUsage},
            {{"watch", "--every", "-5m"}, kWatchUsage},
            {{"pull", "--timeout", "0s"}, kPullUsage},
            {{"watch", "--timeout", "30"}, kWatchUsage},
            {{"watch", "--max-failures", "0"}, kWatchUsage},
            {{"watch", "--max-failures", "x"}, kWatchUsage},
            {{"watch", "--push", "--restore-local-changes"}, kWatchUsage},
            {{"sync", "--timeout", "0s"}, kSyncUsage},
            {{"sync", "--restore-local-changes"}, kSyncUsage},
            {{"watch", "--push", "--settle", "0s"}, kWatchUsage},
            {{"watch", "--push", "--settle", "2"}, kWatchUsage},
            {{"watch", "--settle", "2s"}, kWatchUsage},
            {{"watch", "--no-file-events"}, kWatchUsage},
            {{"sync-now", "extra"}, kSyncNowUsage},
            {{"pause", "--every", "5m"}, kPauseUsage},
            {{"resume", "--bogus"}, kResumeUsage},
            {{"doctor", "--max-file-size", "10X"}, kDoctorUsage},
            {{"doctor", "--timeout", "0s"}, kDoctorUsage},
            {{"doctor", "main"}, kDoctorUsage},
            {{"doctor", "--on-change", "true"}, kDoctorUsage},
        };
        for (const UsageCase& c : cases) {
            const ChildOutput run = run_tool(c.args);
            const std::string shown = ::testing::PrintToString(c.args);
            EXPECT_EQ(run.exit_code, 2u) << shown << "\n" << run.err;
            EXPECT_EQ(run.out, "") << shown;
            const std::vector<std::string> lines = lines_of(run.err);
            ASSERT_GE(lines.size(), 2u) << shown << "\n" << run.err;
            EXPECT_LE(lines.size(), 3u) << shown << "\n" << run.err;
            EXPECT_EQ(lines[0].rfind("qel-sync: ", 0), 0u) << shown << "\n" << run.err;
            EXPECT_EQ(lines[1], c.usage) << shown;
        }
        // Nothing was done: not even the record was written.
        EXPECT_FALSE(fs::exists(home.settings_file()));
    });
}

// Problems CLI11 states badly on its own: an option before the command (it
// names nothing), and a count that is no number (it prints a range with
// hundreds of digits).
TEST(ToolUsage, ProblemsAreStatedInTheirOwnWords) {
    run_fixture_test([] {
        const TemporaryHome home;
        const std::pair<std::vector<std::string>, std::string> cases[] = {
            {{"-C", ".", "pull"},
             "qel-sync: '-C' comes before the command; options come after it: qel-sync pull -C ."},
            {{"--home", "h", "status", "--json"},
             "qel-sync: '--home' comes before the command; options come after it: qel-sync "
             "status --home h --json"},
            {{"watch", "--max-failures", "two"},
             "qel-sync: --max-failures: 'two' is no count; give a whole number from 1"},
            {{"watch", "--max-failures", "0"},
             "qel-sync: --max-failures: '0' is no count; give a whole number from 1"},
            {{"watch", "--max-failures", "99999999999999999999"},
             "qel-sync: --max-failures: '99999999999999999999' is no count; give a whole number "
             "from 1"},
        };
        for (const auto& [args, first_line] : cases) {
            const ChildOutput run = run_tool(args);
            EXPECT_EQ(run.exit_code, 2u) << run.err;
            EXPECT_EQ(lines_of(run.err).front(), first_line);
        }
    });
}

// Every line of every help fits an 80-column terminal, and the tool's help
// names what pull and watch do beyond pulling.
TEST(ToolUsage, HelpLinesFitEightyColumns) {
    run_fixture_test([] {
        const TemporaryHome home;
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"--help"},
                                                   {"pull", "--help"},
                                                   {"status", "--help"},
                                                   {"watch", "--help"},
                                                   {"sync", "--help"},
                                                   {"service", "--help"}}) {
            const ChildOutput run = run_tool(args);
            for (const std::string& line : lines_of(run.out)) {
                std::size_t columns = 0;
                for (const char c : line) {
                    columns += (static_cast<unsigned char>(c) & 0xC0U) != 0x80U ? 1 : 0;
                }
                EXPECT_LE(columns, 80u) << ::testing::PrintToString(args) << ": " << line;
            }
        }
        // Paragraphs are filled once: no line of prose could have taken the
        // first word of the line after it (a text broken at another width
        // and then again at 80 leaves lines of a word or two).
        for (const char* command : {"pull", "watch", "sync"}) {
            const std::vector<std::string> lines = lines_of(run_tool({command, "--help"}).out);
            for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
                const std::string& line = lines[i];
                const std::string& next = lines[i + 1];
                const auto prose = [](const std::string& l) {
                    return !l.empty() && l.front() != ' ' && !l.starts_with("Usage:") &&
                           l.back() != ':';
                };
                if (!prose(line) || !prose(next)) {
                    continue;
                }
                const std::string first_word = next.substr(0, next.find(' '));
                EXPECT_GT(line.size() + 1 + first_word.size(), 80u)
                    << command << ": a line broken too early:\n"
                    << line << "\n"
                    << next;
            }
        }
        const std::string top = run_tool({"--help"}).out;
        EXPECT_NE(top.find("(--on-change)"), std::string::npos) << top;
        EXPECT_NE(top.find("(--json)"), std::string::npos) << top;
        // A wrapped description goes on under itself, not under the option.
        const std::string pull = run_tool({"pull", "--help"}).out;
        EXPECT_NE(
            pull.find(
                "  --restore-local-changes     After a successful pull, put the stashed local\n"
                "                              changes back;"),
            std::string::npos)
            << pull;
    });
}

TEST(ToolUsage, HelpForTheToolAndEachCommandDocumentsTheExitCodes) {
    run_fixture_test([] {
        const TemporaryHome home;
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"--help"},
                                                   {"pull", "--help"},
                                                   {"status", "--help"},
                                                   {"watch", "-h"},
                                                   {"sync", "--help"}}) {
            const ChildOutput run = run_tool(args);
            const std::string shown = ::testing::PrintToString(args);
            EXPECT_EQ(run.exit_code, 0u) << shown;
            EXPECT_EQ(run.err, "") << shown;
            EXPECT_NE(run.out.find("Exit codes:"), std::string::npos) << shown;
            for (const char* code : {"  0  ", "  1  ", "  2  usage error"}) {
                EXPECT_NE(run.out.find(code), std::string::npos) << shown << ": " << code;
            }
            // Not a terminal: no colour codes.
            EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << shown;
        }
        // service's own: its failures are the service manager's or the setup's.
        const std::string service = run_tool({"service", "--help"}).out;
        for (const char* code : {"Exit codes:\n", "\n  0  success\n",
                                 "\n  1  the service could not be set up", "\n  2  usage error"}) {
            EXPECT_NE(service.find(code), std::string::npos) << code << " in\n" << service;
        }
        EXPECT_NE(run_tool({"watch", "--help"}).out.find("30s, 5m, 1h"), std::string::npos);
        EXPECT_NE(run_tool({"watch", "--help"}).out.find("run one watch per home"),
                  std::string::npos);
    });
}

// Each command says what its own exit code 1 means (the manual page's EXIT
// STATUS lists them command by command).
TEST(ToolUsage, EachCommandsHelpSaysWhatItsExitCodeOneMeans) {
    run_fixture_test([] {
        const TemporaryHome home;
        const std::vector<std::pair<std::string, std::string>> cases = {
            {"pull", "  1  the pull failed, or the home directory cannot be used"},
            {"sync", "  1  the sync failed, or the home directory cannot be used"},
            {"status", "  1  the record cannot be read"},
            {"watch", "  1  --max-failures failed rounds in a row"},
            {"sync-now", "  1  no watch runs for the home"},
            {"pause", "  1  the file paused in the home cannot be made or removed"},
            {"resume", "  1  the file paused in the home cannot be made or removed"},
        };
        for (const auto& [command, line] : cases) {
            const std::string help = run_tool({command, "--help"}).out;
            EXPECT_NE(help.find("Exit codes:\n  0  "), std::string::npos) << command;
            EXPECT_NE(help.find(line), std::string::npos) << command << ":\n" << help;
        }
        EXPECT_NE(run_tool({"watch", "--help"}).out.find("  0  stopped by Ctrl-C"),
                  std::string::npos);
    });
}

TEST(ToolUsage, VersionForTheToolAndEachCommand) {
    run_fixture_test([] {
        const TemporaryHome home;
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"--version"},
                                                   {"pull", "--version"},
                                                   {"status", "--version"},
                                                   {"watch", "--version"},
                                                   {"sync", "--version"}}) {
            const ChildOutput run = run_tool(args);
            EXPECT_EQ(run.exit_code, 0u);
            EXPECT_EQ(run.out, "qel-sync " QEL_SYNC_EXPECTED_VERSION "\n")
                << ::testing::PrintToString(args);
        }
    });
}

TEST(ToolUsage, AnUnusableHomeDirectoryIsAMessageAndExitCodeOne) {
    run_fixture_test([] {
        TemporaryHome home;
        const fs::path& dir = home.dir();
        // A regular file where the home's parent directory would have to
        // be: no one, root included, can create the directory.
        write_bytes(dir / "file", "");
        home.point_at(dir / "file" / "home");
        // The repository must not be touched when nothing can be recorded.
        FakeGitDir git("args-to args.txt\n");

        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"status"},
                 {"status", "--json"},
                 {"pull", "-C", path_to_utf8(dir), "main"},
                 {"watch", "-C", path_to_utf8(dir), "main", "--every", "1h"}}) {
            const ChildOutput run = run_tool(args);
            const std::string shown = ::testing::PrintToString(args);
            EXPECT_EQ(run.exit_code, 1u) << shown << "\n" << run.err;
            EXPECT_EQ(run.out, "") << shown;
            EXPECT_EQ(run.err.rfind("qel-sync: Failed to create QEL_HOME directory: ", 0), 0u)
                << shown << "\n"
                << run.err;
            EXPECT_EQ(lines_of(run.err).size(), 1u) << shown << "\n" << run.err;
        }
        EXPECT_FALSE(git.has_file("args.txt"));
    });
}

TEST(ToolUsage, UnexpectedArgumentsAreListedInTheOrderGiven) {
    run_fixture_test([] {
        const TemporaryHome home;
        const ChildOutput run = run_tool({"pull", "a", "b", "c\nd"});
        EXPECT_EQ(run.exit_code, 2u);
        // The line feed inside an argument does not split the line.
        EXPECT_EQ(lines_of(run.err).at(0),
                  "qel-sync: The following arguments were not expected: b c\\x0ad");
    });
}

TEST(ToolUsage, AHomeThatIsAFileIsExitCodeOne) {
    run_fixture_test([] {
        TemporaryHome home;
        write_bytes(home.dir() / "file", "");
        home.point_at(home.dir() / "file");
        FakeGitDir git("args-to args.txt\n");
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"status"},
                 {"pull", "-C", path_to_utf8(home.dir()), "main"},
                 {"watch", "-C", path_to_utf8(home.dir()), "main", "--every", "1h"}}) {
            const ChildOutput run = run_tool(args);
            const std::string shown = ::testing::PrintToString(args);
            EXPECT_EQ(run.exit_code, 1u) << shown << "\n" << run.err;
            EXPECT_EQ(run.err, "qel-sync: the home directory " + path_to_utf8(home.dir() / "file") +
                                   " is not a directory; set QEL_HOME to a directory\n")
                << shown;
        }
        EXPECT_FALSE(git.has_file("args.txt"));
        // --home in place of QEL_HOME is checked alike.
        const ChildOutput run = run_tool({"status", "--home", path_to_utf8(home.dir() / "file")});
        EXPECT_EQ(run.exit_code, 1u);
    });
}

}  // namespace
}  // namespace qel::testing
