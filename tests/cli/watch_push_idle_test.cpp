// What an idle `watch --push` starts: one git a period, the ls-remote that
// asks origin, and nothing else, even where the tool cannot tell from the
// configuration files whether core.sshCommand is set (GIT_CONFIG_* in the
// environment, a git other than the system's); and that question comes once
// a period, not at every wake (sync-now, writes inside .git).
//
// And the next check it tells status moves on with each question, with no
// round between them.
//
// A logging git first on PATH records every git the watch starts, with the
// moment it started. Linux only, as the other `watch --push` tests
// (watch_push_test.cpp says why).

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <qel_sync/sync/working_copy_state.hpp>

#include "push_watched.hpp"
#include "sync/timestamp.hpp"
#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/fixture_test.hpp"
#include "sync_fixtures/native_text.hpp"
#include "tool_test_support.hpp"

namespace qel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A git that writes "<seconds since the epoch> <arguments>" to `log` and
// runs the real one.
struct LoggingGit {
    LoggingGit() {
        const std::optional<fs::path> real = find_on_path("git");
        if (!real) {
            return;
        }
        fs::create_directories(dir.path() / "bin");
        write_bytes(dir.path() / "bin" / "git", "#!/bin/bash\necho \"$EPOCHREALTIME $*\" >>'" +
                                                    path_to_utf8(log) + "'\nexec '" +
                                                    path_to_utf8(*real) + "' \"$@\"\n");
        fs::permissions(dir.path() / "bin" / "git", fs::perms::owner_all);
        path.emplace("PATH", utf8_to_native(path_to_utf8(dir.path() / "bin") + ":" +
                                            get_env_text("PATH").value_or("")));
    }

    struct Started {
        double at;
        std::string args;
    };
    // The gits started since the first `ls-remote` (the first sync's own
    // gits come before it).
    std::vector<Started> since_first_ls_remote() const {
        std::vector<Started> started;
        for (const std::string& line : lines_of(try_read_bytes(log).value_or(""))) {
            const std::size_t space = line.find(' ');
            const std::string args = line.substr(space + 1);
            if (started.empty() && args.find("ls-remote") == std::string::npos) {
                continue;
            }
            started.push_back({std::stod(line.substr(0, space)), args});
        }
        return started;
    }
    std::size_t ls_remotes() const {
        std::size_t count = 0;
        for (const Started& s : since_first_ls_remote()) {
            count += s.args.find("ls-remote") != std::string::npos ? 1 : 0;
        }
        return count;
    }

    const UniqueTempDir dir{"qel-cli-git-log-"};
    const fs::path log = dir.path() / "git.log";
    std::optional<ScopedEnvVar> path;
};

class ToolWatchPushIdle : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!git_available() || !find_on_path("bash")) {
            GTEST_SKIP() << "git or bash cannot be run here";
        }
    }
};

// Configuration in the environment: the files cannot rule core.sshCommand
// out, and git is asked once, when the watch starts. Over N periods: N gits,
// each an ls-remote.
TEST_F(ToolWatchPushIdle, AnIdlePeriodStartsOneGitTheLsRemote) {
    run_fixture_test([] {
        const LoggingGit git;
        const ScopedEnvVar count("GIT_CONFIG_COUNT", utf8_to_native("1"));
        const ScopedEnvVar key("GIT_CONFIG_KEY_0", utf8_to_native("qel.test"));
        const ScopedEnvVar value("GIT_CONFIG_VALUE_0", utf8_to_native("idle"));
        PushWatched run({}, "1s");
        run.wait_started();
        constexpr std::size_t kPeriods = 4;
        ASSERT_TRUE(wait_until([&] { return git.ls_remotes() >= kPeriods + 1; }))
            << try_read_bytes(git.log).value_or("");
        run.stop_and_expect_clean_exit();
        // The first kPeriods periods after the first question, in full.
        const std::vector<LoggingGit::Started> started = git.since_first_ls_remote();
        std::vector<std::string> gits;
        for (const LoggingGit::Started& s : started) {
            if (gits.size() == kPeriods) {
                break;
            }
            gits.push_back(s.args);
        }
        ASSERT_EQ(gits.size(), kPeriods);
        for (const std::string& args : gits) {
            EXPECT_NE(args.find("ls-remote origin refs/heads/" + run.repos.branch()),
                      std::string::npos)
                << try_read_bytes(git.log).value_or("");
        }
        EXPECT_EQ(read_bytes(run.err), "");
    });
}

// Wakes that are no period (a sync-now and its sync, git writing inside
// .git, which file events see) ask origin nothing: two questions are always
// most of a period apart.
TEST_F(ToolWatchPushIdle, OriginIsAskedOnceAPeriodNotAtEveryWake) {
    run_fixture_test([] {
        const LoggingGit git;
        PushWatched run({}, "2s");
        run.wait_started();
        const auto until = std::chrono::steady_clock::now() + 7s;
        int round = 0;
        while (std::chrono::steady_clock::now() < until) {
            write_bytes(run.repos.worktree() / ".git" / "qel-test-wake", std::to_string(round));
            if (++round == 10) {
                EXPECT_EQ(run_tool({"sync-now"}).exit_code, 0u);
            }
            std::this_thread::sleep_for(100ms);
        }
        run.stop_and_expect_clean_exit();
        std::vector<double> asked;
        for (const LoggingGit::Started& s : git.since_first_ls_remote()) {
            if (s.args.find("ls-remote") != std::string::npos) {
                asked.push_back(s.at);
            }
        }
        const std::string log = try_read_bytes(git.log).value_or("");
        ASSERT_GE(asked.size(), 2u) << log;
        // At most a question per period (2 s, less a tenth, less the
        // moments a loaded machine takes to start a process).
        for (std::size_t i = 1; i < asked.size(); ++i) {
            EXPECT_GE(asked[i] - asked[i - 1], 1.0) << log;
        }
        EXPECT_LE(asked.size(), 5u) << log;
        EXPECT_GE(run.out_lines(), 2u) << "the sync-now syncs ran";
    });
}

// The next check status shows is the schedule's: each question to origin
// moves it a period on, so it never lies in the past while the watch waits
// (it did stay at the first sync's time plus a period).
TEST_F(ToolWatchPushIdle, TheNextCheckStatusShowsMovesOnWithEachQuestion) {
    run_fixture_test([] {
        PushWatched run({}, "1s");
        run.wait_started();
        std::set<std::string> seen;
        const auto until = std::chrono::steady_clock::now() + 4500ms;
        while (std::chrono::steady_clock::now() < until) {
            const std::optional<std::string> next =
                read_working_copy_state(run.repos.worktree()).next_check;
            ASSERT_TRUE(next.has_value());
            // A period is 1 s (±10 %), noted to the second, and this look
            // may come between a question and its note.
            EXPECT_GE(*next, timestamp_after(now_rfc3339(), -2)) << *next;
            seen.insert(*next);
            std::this_thread::sleep_for(200ms);
        }
        EXPECT_GE(seen.size(), 3u);
        run.stop_and_expect_clean_exit();
        EXPECT_EQ(run.out_lines(), 1u) << "no round but the first";
    });
}

}  // namespace
}  // namespace qel::testing
