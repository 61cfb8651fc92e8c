// `watch --push` on file events: a saved file syncs after the quiet time
// with a period far too long to explain it, ignored paths and git's own
// files start nothing, a burst is one commit, new and renamed folders are
// followed, a full watch table falls back to polling; and steering a running
// watch from another process: sync now, pause, resume; after a network
// failure a watch syncs as soon as origin answers. Editor and system files
// (vim's swap file, emacs's lock) start nothing either.
//
// Linux only: the Windows file events are ReadDirectoryChangesW, which Wine
// emulates with inotify on the Unix side and whose buffer and timing are
// Wine's, not Windows'; a pass there would show Wine's behaviour only. The
// Windows lane checks the component itself (file_events_test.cpp) and the
// steering through the named event (the fake git tests below this lane's).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <qel_sync/tamber/settings_store.hpp>

#include "background_process.hpp"
#include "push_watched.hpp"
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

class ToolWatchPush : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!git_available()) {
            GTEST_SKIP() << "git cannot be run here (not on PATH)";
        }
    }
};

TEST_F(ToolWatchPush, ASavedFileReachesOriginLongBeforeThePeriod) {
    run_fixture_test([] {
        PushWatched run({});
        run.wait_started();
        write_bytes(run.repos.worktree() / "note.md", "saved\n");
        // --every 1h: only the file event can explain a sync now.
        ASSERT_TRUE(wait_until([&] { return run.origin_has("note.md"); })) << read_bytes(run.err);
        EXPECT_EQ(run.origin_file("note.md"), "saved");
        run.stop_and_expect_clean_exit();
        EXPECT_EQ(read_bytes(run.err), "");
    });
}

// Paths git ignores, files inside .git (the exclude file among them) and the
// watch's own sync start no sync; the tracked file written after them shows
// the watch was listening all along.
TEST_F(ToolWatchPush, IgnoredPathsAndGitsOwnFilesStartNoSync) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        write_bytes(repos.worktree() / ".gitignore", "*.log\nbuild/\n");
        fs::create_directories(repos.worktree() / "build");
        git_ok(repos.worktree(), {"add", ".gitignore"});
        git_ok(repos.worktree(), {"commit", "-q", "-m", "ignore logs"});
        git_ok(repos.worktree(), {"pull", "-q", "--rebase"});
        git_ok(repos.worktree(), {"push", "-q", "origin", repos.branch()});
        const fs::path out = repos.root() / "watch.out";
        const fs::path err = repos.root() / "watch.err";
        BackgroundProcess watch(
            tool_program(),
            {"watch", "--push", "-C", repos.worktree_arg(), "--every", "1h", "--settle", "1s"}, out,
            err);
        ASSERT_TRUE(wait_until([&] { return lines_of(read_bytes(out)).size() >= 1; }))
            << read_bytes(err);
        const std::string tip = git_stdout(repos.remote(), {"rev-parse", repos.branch()});
        write_bytes(repos.worktree() / "debug.log", "noise\n");
        write_bytes(repos.worktree() / "build" / "out.o", "object\n");
        fs::create_directories(repos.worktree() / "build" / "deeper");
        write_bytes(repos.worktree() / "build" / "deeper" / "more.o", "object\n");
        write_bytes(repos.worktree() / ".git" / "info" / "exclude", "*.tmp\n");
        write_bytes(repos.worktree() / "scratch.tmp", "excluded\n");
        // Three quiet times: a sync would have printed its line.
        std::this_thread::sleep_for(3500ms);
        EXPECT_EQ(lines_of(read_bytes(out)).size(), 1u) << read_bytes(out);

        write_bytes(repos.worktree() / "kept.md", "kept\n");
        ASSERT_TRUE(wait_until([&] { return lines_of(read_bytes(out)).size() >= 2; }))
            << read_bytes(err);
        // The sync's own writes (its commit, its pull) start no further one.
        std::this_thread::sleep_for(3500ms);
        EXPECT_EQ(lines_of(read_bytes(out)).size(), 2u) << read_bytes(out);
        EXPECT_EQ(git_stdout(repos.remote(), {"ls-tree", "--name-only", repos.branch()}),
                  ".gitignore\nkept.md\nseed.txt");
        EXPECT_NE(git_stdout(repos.remote(), {"rev-parse", repos.branch()}), tip);
        watch.request_stop();
        EXPECT_TRUE(watch.wait_for_exit(kPatience).has_value());
    });
}

// vim writing its swap file as you type, emacs taking its lock and writing
// its auto-save file, a backup, Explorer's thumbnail cache: none starts a
// sync, and the note saved after them syncs without them.
TEST_F(ToolWatchPush, EditorAndSystemFilesStartNoSync) {
    run_fixture_test([] {
        PushWatched run({});
        run.wait_started();
        const fs::path top = run.repos.worktree();
        for (int i = 0; i < 3; ++i) {
            write_bytes(top / ".notes.md.swp", "b0VIM " + std::to_string(i) + "\n");
            write_bytes(top / "#notes.md#", "auto-save " + std::to_string(i) + "\n");
            write_bytes(top / ".#notes.md", "me@laptop.4242:1767500000");
            write_bytes(top / "notes.md~", "backup\n");
            write_bytes(top / "Thumbs.db", "cache\n");
            std::this_thread::sleep_for(300ms);
        }
        // Three quiet times: a sync would have printed its line.
        std::this_thread::sleep_for(3500ms);
        EXPECT_EQ(run.out_lines(), 1u) << read_bytes(run.out);

        write_bytes(top / "notes.md", "saved\n");
        ASSERT_TRUE(wait_until([&] { return run.origin_has("notes.md"); })) << read_bytes(run.err);
        for (const char* litter : {".notes.md.swp", "#notes.md#", ".#notes.md", "notes.md~",
                                   "Thumbs.db"}) {
            EXPECT_FALSE(run.origin_has(litter)) << litter;
        }
        // What the sync wrote, with the editor files still in place, starts
        // no further sync.
        std::this_thread::sleep_for(3500ms);
        EXPECT_EQ(run.out_lines(), 2u) << read_bytes(run.out);
        run.stop_and_expect_clean_exit();
    });
}

TEST_F(ToolWatchPush, ABurstOfSavesMakesOneCommit) {
    run_fixture_test([] {
        PushWatched run({});
        run.wait_started();
        const std::size_t before = run.origin_commits();
        std::string text;
        for (int i = 0; i < 100; ++i) {
            text += "line " + std::to_string(i) + "\n";
            write_bytes(run.repos.worktree() / "journal.md", text);
            std::this_thread::sleep_for(2ms);
        }
        ASSERT_TRUE(wait_until([&] { return run.origin_has("journal.md"); }))
            << read_bytes(run.err);
        std::this_thread::sleep_for(2500ms);
        EXPECT_EQ(run.origin_commits(), before + 1);
        EXPECT_EQ(run.origin_file("journal.md") + "\n", text);
    });
}

// A file written all the time (a download, a long export) meets the sync
// that the bound on the quiet time forces (5 settle times after the first
// change): that sync takes the other file and leaves this one, so origin
// never holds it half-written; once the writing stops it follows in full.
TEST_F(ToolWatchPush, AFileStillBeingWrittenIsNotCommittedHalfWritten) {
    run_fixture_test([] {
        PushWatched run({});
        run.wait_started();
        write_bytes(run.repos.worktree() / "other.md", "saved once\n");
        std::string text;
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        std::optional<std::chrono::steady_clock::time_point> other_arrived;
        // Written every 100 ms, far inside the 1 s settle time, until the
        // forced sync has come and gone a second ago.
        for (int i = 0; std::chrono::steady_clock::now() < give_up; ++i) {
            text += "part " + std::to_string(i) + "\n";
            write_bytes(run.repos.worktree() / "export.csv", text);
            std::this_thread::sleep_for(100ms);
            if (!other_arrived && run.origin_has("other.md")) {
                other_arrived = std::chrono::steady_clock::now();
            }
            if (other_arrived && std::chrono::steady_clock::now() > *other_arrived + 1s) {
                break;
            }
        }
        ASSERT_TRUE(other_arrived) << "no sync while the file was written\n" << read_bytes(run.err);
        text += "done\n";
        write_bytes(run.repos.worktree() / "export.csv", text);
        ASSERT_TRUE(wait_until([&] { return run.origin_has("export.csv"); }))
            << read_bytes(run.err);
        // Every commit on origin that holds the file holds all of it.
        for (const std::string& commit :
             lines_of(git_stdout(run.repos.remote(), {"rev-list", run.repos.branch()}))) {
            const auto shown = git_output(run.repos.remote(), {"show", commit + ":export.csv"});
            if (shown.success()) {
                EXPECT_EQ(git_stdout(run.repos.remote(), {"show", commit + ":export.csv"}) + "\n",
                          text)
                    << "commit " << commit;
            }
        }
        EXPECT_NE(read_bytes(run.out).find("'export.csv' (still being written)"), std::string::npos)
            << read_bytes(run.out);
        run.stop_and_expect_clean_exit();
    });
}

// A folder made after the watch started, with files written into it at
// once (before its own watch can exist), a deeper one, and a folder renamed
// afterwards: every file reaches origin.
TEST_F(ToolWatchPush, NewAndRenamedFoldersAreFollowed) {
    run_fixture_test([] {
        PushWatched run({});
        run.wait_started();
        fs::create_directories(run.repos.worktree() / "a" / "b" / "c");
        write_bytes(run.repos.worktree() / "a" / "b" / "c" / "deep.md", "deep\n");
        write_bytes(run.repos.worktree() / "a" / "top.md", "top\n");
        ASSERT_TRUE(wait_until([&] { return run.origin_has("a/b/c/deep.md"); }))
            << read_bytes(run.err);
        EXPECT_TRUE(run.origin_has("a/top.md"));

        // The line comes after the push: wait for it, then write into the
        // new folder, now watched.
        ASSERT_TRUE(wait_until([&] { return run.out_lines() >= 2; })) << read_bytes(run.err);
        write_bytes(run.repos.worktree() / "a" / "b" / "c" / "later.md", "later\n");
        ASSERT_TRUE(wait_until([&] { return run.origin_has("a/b/c/later.md"); }))
            << read_bytes(run.err);
        ASSERT_TRUE(wait_until([&] { return run.out_lines() >= 3; })) << read_bytes(run.err);
        fs::rename(run.repos.worktree() / "a", run.repos.worktree() / "renamed");
        ASSERT_TRUE(wait_until([&] { return run.origin_has("renamed/b/c/deep.md"); }))
            << read_bytes(run.err);
        // Waits until the rename's sync is over, then writes in the renamed
        // folder: its watch must still report.
        ASSERT_TRUE(wait_until([&] { return run.out_lines() >= 4; })) << read_bytes(run.err);
        std::this_thread::sleep_for(1500ms);
        ASSERT_EQ(run.out_lines(), 4u) << read_bytes(run.out);
        write_bytes(run.repos.worktree() / "renamed" / "b" / "after.md", "after\n");
        ASSERT_TRUE(wait_until([&] { return run.origin_has("renamed/b/after.md"); }))
            << read_bytes(run.err);
        EXPECT_FALSE(run.origin_has("a/top.md"));
    });
}

// With room for two watched folders only, a tree of three gives the line
// that says so and what to raise, and a sync each period from then on: a
// file in a folder no watch covers still reaches origin.
TEST_F(ToolWatchPush, AFullWatchTableFallsBackToPollingAndSaysSo) {
    run_fixture_test([] {
        const ScopedEnvVar limit("QEL_SYNC_TEST_WATCH_LIMIT", utf8_to_native("2"));
        const TemporaryHome home;
        const BehindRepos repos;
        for (const char* dir : {"one", "two", "three"}) {
            fs::create_directories(repos.worktree() / dir);
        }
        const fs::path out = repos.root() / "watch.out";
        const fs::path err = repos.root() / "watch.err";
        BackgroundProcess watch(
            tool_program(),
            {"watch", "--push", "-C", repos.worktree_arg(), "--every", "1s", "--settle", "1s"}, out,
            err);
        // A whole line: the tool may be seen half-way through writing it.
        ASSERT_TRUE(wait_until([&] { return read_bytes(err).ends_with('\n'); }));
        const std::vector<std::string> lines = lines_of(read_bytes(err));
        ASSERT_EQ(lines.size(), 1u) << read_bytes(err);
        EXPECT_EQ(lines[0].substr(21),
                  repos.worktree_arg() + ": " + repos.branch() +
                      ": file events lost: the limit on file watches was reached (raise it: "
                      "sysctl fs.inotify.max_user_watches=524288); syncing in full now and "
                      "every 1s from now on");
        for (const char* dir : {"one", "two", "three"}) {
            write_bytes(repos.worktree() / dir / "file.md", "x\n");
        }
        ASSERT_TRUE(wait_until([&] {
            return git_output(repos.remote(), {"cat-file", "-e", repos.branch() + ":three/file.md"})
                       .success() &&
                   git_output(repos.remote(), {"cat-file", "-e", repos.branch() + ":one/file.md"})
                       .success();
        })) << read_bytes(err);
        watch.request_stop();
        EXPECT_TRUE(watch.wait_for_exit(kPatience).has_value());
        EXPECT_EQ(lines_of(read_bytes(err)).size(), 1u) << read_bytes(err);
    });
}

// `sync-now` from another process: the commit another machine pushed
// arrives at once although the period is an hour; without a watch the
// command fails and says so.
TEST_F(ToolWatchPush, SyncNowBringsOriginsCommitWithoutWaitingForThePeriod) {
    run_fixture_test([] {
        PushWatched run({});
        run.wait_started();
        commit_file(run.repos.seeder(), "other.md", "from the other machine\n", "other");
        git_ok(run.repos.seeder(), {"push", "-q", "origin", run.repos.branch()});
        std::this_thread::sleep_for(1500ms);
        ASSERT_FALSE(fs::exists(run.repos.worktree() / "other.md"));

        const ChildOutput asked = run_tool({"sync-now"});
        EXPECT_EQ(asked.exit_code, 0u) << asked.err;
        EXPECT_EQ(asked.out, "qel-sync: asked the watch (process " +
                                 std::to_string(run.watch->pid()) + ") to sync now\n");
        ASSERT_TRUE(wait_until([&] { return fs::exists(run.repos.worktree() / "other.md"); }))
            << read_bytes(run.err);

        run.stop_and_expect_clean_exit();
        // The watch is gone, and with it its pid file.
        const ChildOutput none = run_tool({"sync-now"});
        EXPECT_EQ(none.exit_code, 1u);
        EXPECT_EQ(none.err,
                  "qel-sync: no watch runs for the home " + path_to_utf8(run.home.home()) + "\n");
        EXPECT_FALSE(fs::exists(run.home.home() / "watch.pid"));
    });
}

// A paused watch keeps running and syncs nothing, saves and `sync-now`
// included; `status` says it is paused; `resume` syncs at once.
TEST_F(ToolWatchPush, PauseHoldsEverySyncAndResumeSyncsAtOnce) {
    run_fixture_test([] {
        PushWatched run({});
        run.wait_started();
        const ChildOutput paused = run_tool({"pause"});
        EXPECT_EQ(paused.exit_code, 0u) << paused.err;
        write_bytes(run.repos.worktree() / "while-paused.md", "held\n");
        std::this_thread::sleep_for(2500ms);
        EXPECT_EQ(run_tool({"sync-now"}).exit_code, 0u);
        std::this_thread::sleep_for(1500ms);
        EXPECT_FALSE(run.origin_has("while-paused.md"));
        EXPECT_EQ(run.out_lines(), 1u) << read_bytes(run.out);
        EXPECT_FALSE(run.watch->wait_for_exit(0ms).has_value());
        const ChildOutput status = run_tool({"status"});
        EXPECT_NE(status.out.find("\nwatch:                paused (`qel-sync resume` to sync "
                                  "again)\n"),
                  std::string::npos)
            << status.out;

        const ChildOutput resumed = run_tool({"resume"});
        EXPECT_EQ(resumed.exit_code, 0u) << resumed.err;
        EXPECT_EQ(resumed.out, "qel-sync: resumed\n");
        ASSERT_TRUE(wait_until([&] { return run.origin_has("while-paused.md"); }))
            << read_bytes(run.err);
        EXPECT_EQ(run_tool({"status"}).out.find("paused"), std::string::npos);
    });
}

// A sync that could not reach origin (a refused connection) is retried as
// soon as origin answers, within a period, not at the recorded retry time a
// minute later.
TEST_F(ToolWatchPush, AfterANetworkFailureSyncsAsSoonAsOriginAnswers) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        const std::string url = path_to_utf8(repos.remote());
        git_ok(repos.worktree(), {"remote", "set-url", "origin", "http://127.0.0.1:1/none.git"});
        write_bytes(repos.worktree() / "offline.md", "written offline\n");
        const fs::path out = repos.root() / "watch.out";
        const fs::path err = repos.root() / "watch.err";
        BackgroundProcess watch(
            tool_program(),
            {"watch", "--push", "-C", repos.worktree_arg(), "--every", "2s", "--settle", "1s"}, out,
            err);
        ASSERT_TRUE(wait_until([&] { return !read_bytes(err).empty(); }));
        const SyncSettings record = load_sync_settings();
        ASSERT_EQ(record.consecutive_failures, 1u) << read_bytes(err);
        ASSERT_TRUE(record.next_retry_after_ts.has_value());

        git_ok(repos.worktree(), {"remote", "set-url", "origin", url});
        // Well before the recorded retry time (a minute after the failure).
        ASSERT_TRUE(wait_until(
            [&] {
                return git_output(repos.remote(),
                                  {"cat-file", "-e", repos.branch() + ":offline.md"})
                    .success();
            },
            30s))
            << read_bytes(err);
        watch.request_stop();
        EXPECT_TRUE(watch.wait_for_exit(kPatience).has_value());
    });
}

// A remote on a drive or share that is not mounted (a path remote that is
// not there) is away like a network: the watch asks each period and syncs
// within a period of the drive's return, not at the recorded retry time a
// minute after the failure.
TEST_F(ToolWatchPush, APathRemoteThatComesBackSyncsWithinAPeriod) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        const fs::path unmounted = repos.root() / "unmounted";
        fs::rename(repos.remote(), unmounted);
        write_bytes(repos.worktree() / "offline.md", "written while the drive was away\n");
        const fs::path out = repos.root() / "watch.out";
        const fs::path err = repos.root() / "watch.err";
        BackgroundProcess watch(
            tool_program(),
            {"watch", "--push", "-C", repos.worktree_arg(), "--every", "2s", "--settle", "1s"}, out,
            err);
        ASSERT_TRUE(wait_until([&] { return !read_bytes(err).empty(); }));
        EXPECT_NE(read_bytes(err).find("which is not there now"), std::string::npos)
            << read_bytes(err);
        const SyncSettings record = load_sync_settings();
        ASSERT_EQ(record.consecutive_failures, 1u) << read_bytes(err);
        ASSERT_TRUE(record.next_retry_after_ts.has_value());

        fs::rename(unmounted, repos.remote());
        // Well before the recorded retry time (a minute after the failure).
        ASSERT_TRUE(wait_until(
            [&] {
                return git_output(repos.remote(),
                                  {"cat-file", "-e", repos.branch() + ":offline.md"})
                    .success();
            },
            30s))
            << read_bytes(out) << read_bytes(err);
        watch.request_stop();
        EXPECT_TRUE(watch.wait_for_exit(kPatience).has_value());
    });
}

// A restarted watch: a recorded network failure does not hold it when
// origin answers; any other recorded failure keeps the recorded time.
TEST_F(ToolWatchPush, ARestartedWatchWaitsOnlyForFailuresThatNeedAPerson) {
    struct Case {
        const char* reason;
        bool syncs_at_once;
    };
    for (const Case& c : {
             Case{"nonzero: fatal: unable to access 'https://example.invalid/n.git/': Could not "
                  "resolve host: example.invalid",
                  true},
             Case{"nonzero: fatal: Authentication failed for 'https://example.invalid/n.git/'",
                  false},
         }) {
        run_fixture_test([&] {
            const TemporaryHome home;
            const BehindRepos repos;
            SyncSettings record;
            record.consecutive_failures = 20;
            record.last_failure_ts = now_rfc3339();
            record.last_failure_reason = c.reason;
            record.next_retry_after_ts = timestamp_after(now_rfc3339(), 24 * 3600);
            ASSERT_TRUE(save_sync_settings(record));
            const fs::path out = repos.root() / "watch.out";
            const fs::path err = repos.root() / "watch.err";
            BackgroundProcess watch(
                tool_program(),
                {"watch", "--push", "-C", repos.worktree_arg(), "--every", "1h", "--settle", "1s"},
                out, err);
            const bool synced =
                // git replaces the file by removing it first: absent for a moment.
                wait_until(
                    [&] { return try_read_bytes(repos.worktree() / "seed.txt") == "seed v2\n"; },
                    c.syncs_at_once ? kPatience : 4000ms);
            EXPECT_EQ(synced, c.syncs_at_once) << c.reason << "\n" << read_bytes(out);
            watch.request_stop();
            EXPECT_TRUE(watch.wait_for_exit(kPatience).has_value());
        });
    }
}

// With --json nothing but JSON objects goes to standard output, whatever
// state the watch starts in: the notes on a recorded failure (a network
// failure asked about at once, a retry time that holds) go to standard error.
TEST_F(ToolWatchPush, WithJsonStandardOutputHoldsOnlyJsonObjects) {
    struct Case {
        const char* reason;
        const char* note;
    };
    for (const Case& c : {
             Case{"nonzero: fatal: unable to access 'https://example.invalid/n.git/': Could not "
                  "resolve host: example.invalid",
                  ": the last sync could not reach origin; syncing as soon as it answers"},
             Case{"nonzero: fatal: Authentication failed for 'https://example.invalid/n.git/'",
                  ", the next retry the record holds, before the first sync"},
         }) {
        run_fixture_test([&] {
            const TemporaryHome home;
            const BehindRepos repos;
            SyncSettings record;
            record.consecutive_failures = 3;
            record.last_failure_ts = now_rfc3339();
            record.last_failure_reason = c.reason;
            record.next_retry_after_ts = timestamp_after(now_rfc3339(), 3600);
            ASSERT_TRUE(save_sync_settings(record));
            const fs::path out = repos.root() / "watch.out";
            const fs::path err = repos.root() / "watch.err";
            BackgroundProcess watch(tool_program(),
                                    {"watch", "--push", "--json", "-C", repos.worktree_arg(),
                                     "--every", "1h", "--settle", "1s"},
                                    out, err);
            // Wherever the note went.
            ASSERT_TRUE(wait_until([&] {
                return (read_bytes(out) + read_bytes(err)).find(c.note) != std::string::npos;
            })) << c.reason
                << "\nout: " << read_bytes(out) << "\nerr: " << read_bytes(err);
            EXPECT_NE(read_bytes(err).find(c.note), std::string::npos) << read_bytes(err);
            // A save gives the network case a sync's object to print too.
            write_bytes(repos.worktree() / "saved.md", "saved\n");
            if (std::string(c.note).find("reach origin") != std::string::npos) {
                ASSERT_TRUE(wait_until([&] { return lines_of(read_bytes(out)).size() >= 1; }))
                    << read_bytes(err);
            } else {
                std::this_thread::sleep_for(1500ms);
            }
            watch.request_stop();
            ASSERT_TRUE(watch.wait_for_exit(kPatience).has_value());
            for (const std::string& line : lines_of(read_bytes(out))) {
                const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
                EXPECT_FALSE(parsed.is_discarded()) << c.reason << "\n" << line;
                EXPECT_TRUE(parsed.is_object()) << c.reason << "\n" << line;
            }
        });
    }
}

// A "not found" long ago leaves the record "failing" after later successes;
// a sync whose origin (a path) is away now is a network failure, asked about
// each period, and its line says nothing about a repository that does not
// exist or a day's wait.
TEST_F(ToolWatchPush, AnOldNotFoundDoesNotMakeANetworkFailureWaitADay) {
    run_fixture_test([] {
        const TemporaryHome home;
        SyncSettings record;
        record.state = SyncState::Failing;
        ASSERT_TRUE(save_sync_settings(record));
        const BehindRepos repos;
        const fs::path unmounted = repos.root() / "unmounted";
        fs::rename(repos.remote(), unmounted);
        const fs::path out = repos.root() / "watch.out";
        const fs::path err = repos.root() / "watch.err";
        BackgroundProcess watch(
            tool_program(),
            {"watch", "--push", "-C", repos.worktree_arg(), "--every", "2s", "--settle", "1s"}, out,
            err);
        ASSERT_TRUE(wait_until([&] { return !read_bytes(err).empty(); }));
        const std::vector<std::string> lines = lines_of(read_bytes(err));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].find("does not exist"), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find("24 h"), std::string::npos) << lines[0];
        const std::string started = lines[0].substr(0, 20);
        const std::string next = lines[0].substr(lines[0].size() - 20);
        EXPECT_TRUE(next == timestamp_after(started, 1) || next == timestamp_after(started, 2) ||
                    next == timestamp_after(started, 3))
            << lines[0];
        fs::rename(unmounted, repos.remote());
        ASSERT_TRUE(wait_until(
            [&] { return try_read_bytes(repos.worktree() / "seed.txt") == "seed v2\n"; }, 30s))
            << read_bytes(err);
        watch.request_stop();
        EXPECT_TRUE(watch.wait_for_exit(kPatience).has_value());
    });
}

}  // namespace
}  // namespace qel::testing
