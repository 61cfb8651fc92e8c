// `watch`: repeated pulls, and a clean stop on the user's request, at once
// while it waits and after the running pull while one runs.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <qel_sync/tamber/settings_store.hpp>

#include "background_process.hpp"
#include "fake_git/fake_git_fixture.hpp"
#include "sync/timestamp.hpp"
#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/fixture_test.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/native_text.hpp"
#include "tool_test_support.hpp"

namespace qel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: a pull on a loaded machine, or a process start under Wine or a
// sanitizer, can take seconds. Only the stop while waiting has a tight bound.
constexpr auto kPatience = 60s;

// Waits until `file` holds at least `count` lines; false after kPatience.
bool wait_for_lines(const fs::path& file, std::size_t count, BackgroundProcess& process) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (lines_of(read_bytes(file)).size() >= count) {
            return true;
        }
        if (process.wait_for_exit(0ms)) {
            return lines_of(read_bytes(file)).size() >= count;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

bool starts_with_timestamp(const std::string& line) {
    // 2024-05-01T12:34:56Z and a space
    return line.size() > 21 && line[4] == '-' && line[10] == 'T' && line[19] == 'Z' &&
           line[20] == ' ';
}

// A working copy behind its remote, with a home of its own, watched by the
// tool in the background every `every`; its output goes to two files.
struct WatchedRepos {
    explicit WatchedRepos(const std::string& every)
        : watch(tool_program(), {"watch", "-C", repos.worktree_arg(), "--every", every}, out, err) {
    }

    const TemporaryHome home;
    const BehindRepos repos;
    const fs::path out = repos.root() / "watch.out";
    const fs::path err = repos.root() / "watch.err";
    BackgroundProcess watch;
};

class ToolWatch : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!git_available()) {
            GTEST_SKIP() << "git cannot be run here (not on PATH, or a Windows build under Wine)";
        }
    }
};

TEST_F(ToolWatch, StopsWithinASecondWhenAskedWhileWaiting) {
    run_fixture_test([] {
        WatchedRepos run("1h");
        ASSERT_TRUE(wait_for_lines(run.out, 1, run.watch)) << read_bytes(run.err);
        // The line is written when the pull is done; then the wait begins.
        std::this_thread::sleep_for(200ms);
        run.watch.request_stop();
        const auto code = run.watch.wait_for_exit(1s);
        ASSERT_TRUE(code.has_value()) << "still running a second after the request";
        EXPECT_EQ(*code, 0u) << read_bytes(run.err);
        EXPECT_EQ(run.watch.live_descendants(), std::vector<std::uint32_t>{});

        const std::vector<std::string> lines = lines_of(read_bytes(run.out));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(starts_with_timestamp(lines[0])) << lines[0];
        const std::string hash = git_stdout(run.repos.worktree(), {"rev-parse", "--short", "HEAD"});
        const std::string first =
            run.repos.worktree_arg() + ": " + run.repos.branch() + ": 1 new commit, ";
        EXPECT_EQ(lines[0].substr(21, first.size()), first) << lines[0];
        EXPECT_TRUE(lines[0].ends_with(" \u2192 " + hash)) << lines[0];
        EXPECT_EQ(read_bytes(run.err), "");
        EXPECT_EQ(read_text_normalized(run.repos.worktree() / "seed.txt"), "seed v2\n");
    });
}

TEST_F(ToolWatch, PullsAgainAfterEachIntervalUntilInterrupted) {
    run_fixture_test([] {
        WatchedRepos run("1s");
        ASSERT_TRUE(wait_for_lines(run.out, 1, run.watch)) << read_bytes(run.err);
        // A commit pushed meanwhile arrives with a later pull.
        commit_file(run.repos.seeder(), "seed.txt", "seed v3\n", "seed v3");
        git_ok(run.repos.seeder(), {"push", "origin", run.repos.branch()});
        const std::string v3 = git_stdout(run.repos.seeder(), {"rev-parse", "--short", "HEAD"});
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (read_bytes(run.out).find(v3) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline && !run.watch.wait_for_exit(0ms)) {
            std::this_thread::sleep_for(10ms);
        }
        run.watch.interrupt();
        const auto code = run.watch.wait_for_exit(kPatience);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, 0u) << read_bytes(run.err);
        EXPECT_EQ(run.watch.live_descendants(), std::vector<std::uint32_t>{});

        const std::vector<std::string> lines = lines_of(read_bytes(run.out));
        ASSERT_GE(lines.size(), 2u);
        for (const std::string& line : lines) {
            EXPECT_TRUE(starts_with_timestamp(line)) << line;
        }
        EXPECT_NE(read_bytes(run.out).find(" \u2192 " + v3 + "\n"), std::string::npos)
            << read_bytes(run.out);
        EXPECT_EQ(read_text_normalized(run.repos.worktree() / "seed.txt"), "seed v3\n");
    });
}

// The fake git runs wherever the tool does, Wine included.
TEST(ToolWatchFakeGit, AStopRequestedDuringAPullLetsGitFinishAndLeavesNoneRunning) {
    run_fixture_test([] {
        const TemporaryHome home;
        const UniqueTempDir dir("qel-cli-watch-");
        FakeGitDir git("pid-to git.pid\nsleep 700\nstdout 1234567\n");
        const fs::path out = dir.path() / "watch.out";
        const fs::path err = dir.path() / "watch.err";
        BackgroundProcess watch(tool_program(),
                                {"watch", "-C", path_to_utf8(dir.path()), "main", "--every", "1h"},
                                out, err);

        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        std::optional<std::uint32_t> git_pid;
        while (!(git_pid = git.recorded_pid("git.pid")) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(git_pid.has_value()) << read_bytes(err);
        watch.request_stop();

        const auto code = watch.wait_for_exit(kPatience);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, 0u) << read_bytes(err);
        // The pull under way was finished and reported, and no other began.
        EXPECT_EQ(lines_of(read_bytes(out)).size() + lines_of(read_bytes(err)).size(), 1u)
            << read_bytes(out) << read_bytes(err);
        EXPECT_TRUE(process_gone_within(*git_pid, 5s));
        EXPECT_EQ(watch.live_descendants(), std::vector<std::uint32_t>{});
    });
}

// A fetch that fails is not recorded by the pull itself; the tool records
// it, so the watch backs off instead of retrying every "--every".
TEST(ToolWatchFakeGit, AFailedFetchIsRecordedAndTheWatchWaitsForTheRetryTime) {
    run_fixture_test([] {
        const TemporaryHome home;
        const UniqueTempDir dir("qel-cli-watch-");
        FakeGitDir git("stderr fatal: unable to access 'origin'\\n\nexit 128\n");
        const fs::path out = dir.path() / "watch.out";
        const fs::path err = dir.path() / "watch.err";
        const std::string shown = path_to_utf8(dir.path());
        BackgroundProcess watch(tool_program(), {"watch", "-C", shown, "main", "--every", "1s"},
                                out, err);
        ASSERT_TRUE(wait_for_lines(err, 1, watch));
        // Past "--every": a watch that ignored the record would pull again.
        std::this_thread::sleep_for(2500ms);
        watch.request_stop();
        const auto code = watch.wait_for_exit(1s);
        ASSERT_TRUE(code.has_value()) << "still running a second after the request";
        EXPECT_EQ(*code, 0u);
        const SyncSettings record = load_sync_settings();
        EXPECT_EQ(record.consecutive_failures, 1u);
        ASSERT_TRUE(record.last_failure_ts.has_value());
        ASSERT_TRUE(record.next_retry_after_ts.has_value());
        EXPECT_EQ(*record.next_retry_after_ts, timestamp_after(*record.last_failure_ts, 60));
        EXPECT_EQ(record.last_failure_reason, "nonzero: fatal: unable to access 'origin'");
        const std::vector<std::string> lines = lines_of(read_bytes(err));
        ASSERT_EQ(lines.size(), 1u) << read_bytes(err);
        EXPECT_TRUE(starts_with_timestamp(lines[0])) << lines[0];
        EXPECT_NE(lines[0].find(shown + ": main not pulled: fatal: "), std::string::npos)
            << lines[0];
        EXPECT_TRUE(lines[0].ends_with("; next try at " + *record.next_retry_after_ts)) << lines[0];
        EXPECT_EQ(read_bytes(out), "");
    });
}

// `sync-now` reaches a running watch from another process (SIGUSR1; on
// Windows the event "Local\qel-sync-now-<pid>", so this runs under Wine
// too): a watch holding a minute's backoff after a failed fetch pulls again
// at once. While paused it pulls nothing, even when asked; `resume` makes
// it pull at once.
TEST(ToolWatchFakeGit, SyncNowPauseAndResumeSteerARunningWatch) {
    run_fixture_test([] {
        const TemporaryHome home;
        const UniqueTempDir dir("qel-cli-watch-");
        FakeGitDir git("stderr fatal: unable to access 'origin'\\n\nexit 128\n");
        const fs::path out = dir.path() / "watch.out";
        const fs::path err = dir.path() / "watch.err";
        const std::string shown = path_to_utf8(dir.path());
        BackgroundProcess watch(tool_program(), {"watch", "-C", shown, "main", "--every", "1s"},
                                out, err);
        ASSERT_TRUE(wait_for_lines(err, 1, watch));
        const ChildOutput asked = run_tool({"sync-now"});
        EXPECT_EQ(asked.exit_code, 0u) << asked.err;
        EXPECT_EQ(asked.out, "qel-sync: asked the watch (process " + std::to_string(watch.pid()) +
                                 ") to sync now\n");
        // The record asks for a minute; the request does not wait for it.
        ASSERT_TRUE(wait_for_lines(err, 2, watch)) << read_bytes(err);

        EXPECT_EQ(run_tool({"pause"}).exit_code, 0u);
        EXPECT_EQ(run_tool({"sync-now"}).exit_code, 0u);
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(lines_of(read_bytes(err)).size(), 2u) << read_bytes(err);
        EXPECT_FALSE(watch.wait_for_exit(0ms).has_value());
        EXPECT_EQ(run_tool({"resume"}).out, "qel-sync: resumed\n");
        ASSERT_TRUE(wait_for_lines(err, 3, watch)) << read_bytes(err);

        watch.request_stop();
        ASSERT_TRUE(watch.wait_for_exit(kPatience).has_value());
        EXPECT_EQ(load_sync_settings().consecutive_failures, 3u);
        const ChildOutput none = run_tool({"sync-now"});
        EXPECT_EQ(none.exit_code, 1u);
        EXPECT_EQ(none.err,
                  "qel-sync: no watch runs for the home " + path_to_utf8(home.home()) + "\n");
    });
}

// A watch started while its home is paused says so in its first line, at
// once, with the command that lets it go on (the home named unless `resume`
// finds it by itself), and then syncs nothing.
TEST(ToolWatchFakeGit, AWatchStartedWhilePausedSaysSoAtOnce) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool default_home;  // neither QEL_HOME nor --home
        bool home_option;   // --home <home>
        bool on_stderr;     // --json: only the objects on standard output
    };
    for (const Case& c : {
             Case{"the default home", {}, true, false, false},
             Case{"--home", {}, false, true, false},
             Case{"QEL_HOME", {}, false, false, false},
             Case{"--json", {"--json"}, false, false, true},
             Case{"--push", {"--push"}, false, false, false},
         }) {
        SCOPED_TRACE(c.name);
        run_fixture_test([&] {
            const TemporaryHome temporary;
            const UniqueTempDir dir("qel-cli-watch-");
            // The default home is "qel" under LOCALAPPDATA where that is set,
            // on every system.
            const ScopedEnvVar local("LOCALAPPDATA", utf8_to_native(path_to_utf8(dir.path())));
            std::optional<ScopedEnvVar> no_home;
            fs::path home = temporary.home();
            if (c.default_home || c.home_option) {
                no_home.emplace("QEL_HOME", std::nullopt);
            }
            if (c.default_home) {
                home = dir.path() / "qel";
            }
            std::vector<std::string> home_option;
            if (c.home_option) {
                home_option = {"--home", path_to_utf8(home)};
            }
            std::vector<std::string> pause = {"pause"};
            pause.insert(pause.end(), home_option.begin(), home_option.end());
            const ChildOutput paused = run_tool(pause);
            ASSERT_EQ(paused.exit_code, 0u) << paused.err;
            ASSERT_TRUE(fs::exists(home / "paused"));

            FakeGitDir git("args-to args.txt\nstdout main\n");
            const fs::path out = dir.path() / "watch.out";
            const fs::path err = dir.path() / "watch.err";
            const std::string shown = path_to_utf8(dir.path());
            std::vector<std::string> args = {"watch", "-C", shown, "main", "--every", "1s"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.insert(args.end(), home_option.begin(), home_option.end());
            BackgroundProcess watch(tool_program(), args, out, err);
            const fs::path& said = c.on_stderr ? err : out;
            ASSERT_TRUE(wait_for_lines(said, 1, watch)) << read_bytes(out) << read_bytes(err);
            // Past a period: a round would have said something.
            std::this_thread::sleep_for(1200ms);
            watch.request_stop();
            const auto code = watch.wait_for_exit(kPatience);
            ASSERT_TRUE(code.has_value());
            EXPECT_EQ(*code, 0u);

            const std::string home_text = path_to_utf8(home);
            // The expected command below is the home as it is: no quoting.
            ASSERT_EQ(home_text.find_first_of(" '\"$&;"), std::string::npos) << home_text;
            const std::string resume =
                c.default_home ? "qel-sync resume" : "qel-sync resume --home " + home_text;
            const std::vector<std::string> lines = lines_of(read_bytes(said));
            ASSERT_EQ(lines.size(), 1u) << read_bytes(said);
            EXPECT_TRUE(starts_with_timestamp(lines[0])) << lines[0];
            EXPECT_EQ(lines[0].substr(21),
                      shown + ": main: paused; nothing syncs until `" + resume + "`");
            EXPECT_EQ(read_bytes(c.on_stderr ? out : err), "");
            if (!c.options.empty() && c.options[0] == "--push") {
                return;  // its set-up asks git for the working copy's top
            }
            EXPECT_FALSE(git.has_file("args.txt"));
        });
    }
}

TEST(ToolWatchFakeGit, ARecordedRetryTimeIsKeptWhenAWatchStartsAndTheLineSaysSo) {
    run_fixture_test([] {
        const TemporaryHome home;
        // An earlier failure asked for a pause far longer than "--every".
        SyncSettings record;
        record.consecutive_failures = 4;
        record.next_retry_after_ts = timestamp_after(now_rfc3339(), 3600);
        ASSERT_TRUE(save_sync_settings(record));
        const UniqueTempDir dir("qel-cli-watch-");
        FakeGitDir git("args-to args.txt\nstdout main\n");
        const fs::path out = dir.path() / "watch.out";
        const fs::path err = dir.path() / "watch.err";
        const std::string shown = path_to_utf8(dir.path());
        BackgroundProcess watch(tool_program(), {"watch", "-C", shown, "main", "--every", "1s"},
                                out, err);
        ASSERT_TRUE(wait_for_lines(out, 1, watch)) << read_bytes(err);
        std::this_thread::sleep_for(1500ms);
        watch.request_stop();
        const auto code = watch.wait_for_exit(1s);
        ASSERT_TRUE(code.has_value()) << "still running a second after the request";
        EXPECT_EQ(*code, 0u);
        const std::vector<std::string> lines = lines_of(read_bytes(out));
        ASSERT_EQ(lines.size(), 1u) << read_bytes(out);
        EXPECT_TRUE(starts_with_timestamp(lines[0])) << lines[0];
        EXPECT_EQ(lines[0].substr(21),
                  shown + ": main: waiting until " + *record.next_retry_after_ts +
                      ", the next retry the record holds, before the first pull");
        EXPECT_EQ(read_bytes(err), "");
        // No pull ran: no git at all.
        EXPECT_FALSE(git.has_file("args.txt"));
        EXPECT_EQ(load_sync_settings(), record);
    });
}

// With --json only JSON goes to standard output: the line about the
// recorded retry time goes to standard error.
TEST(ToolWatchFakeGit, WithJsonTheWaitForARecordedRetryTimeIsSaidOnStandardError) {
    run_fixture_test([] {
        const TemporaryHome home;
        SyncSettings record;
        record.consecutive_failures = 4;
        record.next_retry_after_ts = timestamp_after(now_rfc3339(), 3600);
        ASSERT_TRUE(save_sync_settings(record));
        const UniqueTempDir dir("qel-cli-watch-");
        FakeGitDir git("args-to args.txt\nstdout main\n");
        const fs::path out = dir.path() / "watch.out";
        const fs::path err = dir.path() / "watch.err";
        const std::string shown = path_to_utf8(dir.path());
        BackgroundProcess watch(
            tool_program(), {"watch", "-C", shown, "main", "--every", "1s", "--json"}, out, err);
        ASSERT_TRUE(wait_for_lines(err, 1, watch)) << read_bytes(out);
        watch.request_stop();
        const auto code = watch.wait_for_exit(kPatience);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, 0u);
        EXPECT_EQ(read_bytes(out), "");
        const std::vector<std::string> lines = lines_of(read_bytes(err));
        ASSERT_EQ(lines.size(), 1u) << read_bytes(err);
        EXPECT_EQ(lines[0].substr(21),
                  shown + ": main: waiting until " + *record.next_retry_after_ts +
                      ", the next retry the record holds, before the first pull");
        EXPECT_FALSE(git.has_file("args.txt"));
    });
}

// A remote that answers "Repository not found" leaves the record's retry
// time alone; the watch backs off to the schedule's longest step anyway,
// instead of asking a deleted repository again every --every, and says so.
TEST(ToolWatchFakeGit, AGoneRemoteIsTriedAgainOnlyAfterTheLongestRetryStep) {
    run_fixture_test([] {
        const TemporaryHome home;
        const UniqueTempDir dir("qel-cli-watch-");
        FakeGitDir git(
            "stderr remote: Repository not found.\\nfatal: repository "
            "'https://example.org/gone.git/' not found\\n\nexit 128\n");
        const fs::path out = dir.path() / "watch.out";
        const fs::path err = dir.path() / "watch.err";
        const std::string shown = path_to_utf8(dir.path());
        BackgroundProcess watch(tool_program(), {"watch", "-C", shown, "main", "--every", "1s"},
                                out, err);
        ASSERT_TRUE(wait_for_lines(err, 1, watch));
        // Past "--every" twice: a watch that kept to it would have tried again.
        std::this_thread::sleep_for(2500ms);
        watch.request_stop();
        const auto code = watch.wait_for_exit(kPatience);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, 0u);
        const SyncSettings record = load_sync_settings();
        EXPECT_EQ(record.state, SyncState::Failing);
        const std::vector<std::string> lines = lines_of(read_bytes(err));
        ASSERT_EQ(lines.size(), 1u) << read_bytes(err);
        const std::string started = lines[0].substr(0, 20);
        EXPECT_NE(lines[0].find(shown + ": main not pulled: remote: Repository not found."),
                  std::string::npos)
            << lines[0];
        EXPECT_TRUE(lines[0].ends_with(
            "; the remote says the repository does not exist, so the watch waits 24 h between "
            "tries; next try at " +
            timestamp_after(started, 24 * 3600)))
            << lines[0];
    });
}

// A "not found" long ago leaves the record's state "failing" after later
// successes (the record keeps it); only this pull's own failure may say that
// the repository is gone. A network failure now tries again within a
// period, and its line says nothing about a repository that does not exist.
TEST(ToolWatchFakeGit, AnOldNotFoundDoesNotMakeANetworkFailureWaitADay) {
    run_fixture_test([] {
        const TemporaryHome home;
        // The record after a 404 and a later success: failing, and nothing else.
        SyncSettings record;
        record.state = SyncState::Failing;
        ASSERT_TRUE(save_sync_settings(record));
        const UniqueTempDir dir("qel-cli-watch-");
        FakeGitDir git(
            "stderr fatal: unable to access 'https://example.invalid/n.git/': Could not resolve "
            "host: example.invalid\\n\nexit 128\n");
        const fs::path out = dir.path() / "watch.out";
        const fs::path err = dir.path() / "watch.err";
        const std::string shown = path_to_utf8(dir.path());
        BackgroundProcess watch(tool_program(), {"watch", "-C", shown, "main", "--every", "1s"},
                                out, err);
        ASSERT_TRUE(wait_for_lines(err, 1, watch));
        const std::vector<std::string> first = lines_of(read_bytes(err));
        EXPECT_EQ(first[0].find("does not exist"), std::string::npos) << first[0];
        // The next try a period (1 s, ±10 %) after the line's own time, which
        // is floored to the second.
        const std::string started = first[0].substr(0, 20);
        const std::string next = first[0].substr(first[0].size() - 20);
        ASSERT_TRUE(next == timestamp_after(started, 0) || next == timestamp_after(started, 1) ||
                    next == timestamp_after(started, 2))
            << first[0];
        ASSERT_TRUE(wait_for_lines(err, 2, watch)) << read_bytes(err);
        watch.request_stop();
        ASSERT_TRUE(watch.wait_for_exit(kPatience).has_value());
        EXPECT_EQ(read_bytes(out), "");
        EXPECT_EQ(load_sync_settings().state, SyncState::Failing);
    });
}

TEST(ToolWatchFakeGit, MaxFailuresEndsTheWatchWithExitCodeOne) {
    run_fixture_test([] {
        const TemporaryHome home;
        // A settings file that cannot be read keeps any retry time from being
        // recorded, so the failures come one "--every" apart.
        fs::create_directories(home.settings_file());
        const UniqueTempDir dir("qel-cli-watch-");
        FakeGitDir git("stderr fatal: unable to access 'origin'\\n\nexit 128\n");
        const fs::path out = dir.path() / "watch.out";
        const fs::path err = dir.path() / "watch.err";
        const std::string shown = path_to_utf8(dir.path());
        BackgroundProcess watch(
            tool_program(), {"watch", "-C", shown, "main", "--every", "1s", "--max-failures", "2"},
            out, err);
        const auto code = watch.wait_for_exit(kPatience);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, 1u);
        const std::vector<std::string> lines = lines_of(read_bytes(err));
        ASSERT_EQ(lines.size(), 3u) << read_bytes(err);
        EXPECT_NE(lines[0].find(" not pulled: "), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find(" not pulled: "), std::string::npos) << lines[1];
        EXPECT_EQ(lines[2].substr(21),
                  shown + ": main: stopping after 2 failed pulls in a row (--max-failures)");
    });
}

// On Windows hang_up is the stop event, as there is no SIGHUP.
TEST_F(ToolWatch, SighupStopsItLikeSigterm) {
    run_fixture_test([] {
        WatchedRepos run("1h");
        ASSERT_TRUE(wait_for_lines(run.out, 1, run.watch)) << read_bytes(run.err);
        std::this_thread::sleep_for(200ms);
        run.watch.hang_up();
        const auto code = run.watch.wait_for_exit(1s);
        ASSERT_TRUE(code.has_value()) << "still running a second after SIGHUP";
        EXPECT_EQ(*code, 0u) << read_bytes(run.err);
        EXPECT_EQ(run.watch.live_descendants(), std::vector<std::uint32_t>{});
    });
}

}  // namespace
}  // namespace qel::testing
