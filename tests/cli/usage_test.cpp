// The command line itself: usage errors, help and version, and the home
// directory's fatal error. None of these needs git.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fake_git/fake_git_fixture.hpp"
#include "sync_fixtures/fixture_test.hpp"
#include "sync_fixtures/native_text.hpp"
#include "tool_test_support.hpp"

namespace qel::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kToolUsage = "usage: qel-sync {pull,status,watch,sync} [options]";
constexpr const char* kPullUsage = "usage: qel-sync pull [-C <dir>] [<branch>]";
constexpr const char* kStatusUsage = "usage: qel-sync status [--json]";
constexpr const char* kWatchUsage =
    "usage: qel-sync watch [-C <dir>] [<branch>] [--every <duration>] [--push] [--message <text>] "
    "[--max-file-size <size>]";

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
            {{"watch", "--every"}, kWatchUsage},
            {{"watch", "--every", "0s"}, kWatchUsage},
            {{"watch", "--every", "5"}, kWatchUsage},
            {{"watch", "--every", "1.5h"}, kWatchUsage},
            {{"watch", "--every", "-5m"}, kWatchUsage},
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
            for (const char* code : {"  0  success", "  1  the pull failed", "  2  usage error"}) {
                EXPECT_NE(run.out.find(code), std::string::npos) << shown << ": " << code;
            }
            // Not a terminal: no colour codes.
            EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << shown;
        }
        EXPECT_NE(run_tool({"watch", "--help"}).out.find("30s, 5m, 1h"), std::string::npos);
    });
}

TEST(ToolUsage, VersionForTheToolAndEachCommand) {
    run_fixture_test([] {
        const TemporaryHome home;
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"--version"},
                                                   {"pull", "--version"},
                                                   {"status", "--version"},
                                                   {"watch", "--version"}}) {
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

}  // namespace
}  // namespace qel::testing
