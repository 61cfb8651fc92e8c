// `watch --push` between rounds: a refused round (the user's branch switch,
// a detached HEAD, a bisect) leaves file events counting; files left out as
// still being written get a round of their own one settle time later, with
// file events or without; a round that leaves out many names only a few;
// git's own writes inside `.git` start nothing; and the watch catches up
// with a lagging file-event reader before it tells its own writes from a
// save made during the round. Every watch here runs at a period far longer
// than the test, so only the behaviour under test can explain a round.
//
// Linux only, as watch_push_test.cpp says why.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "push_watched.hpp"
#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/fixture_test.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/native_text.hpp"
#include "tool_test_support.hpp"

namespace qel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The settle time plus the few seconds a round may take on a loaded
// machine; far inside any --every used here.
constexpr auto kSoon = 10s;

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// Keeps a file young (its modification time now, every 100 ms) until
// stopped or destroyed, as a program still writing it would.
class KeptYoung {
  public:
    explicit KeptYoung(fs::path file)
        : file_(std::move(file)), thread_([this] {
              while (!stop_) {
                  std::error_code ignored;
                  fs::last_write_time(file_, fs::file_time_type::clock::now(), ignored);
                  std::this_thread::sleep_for(100ms);
              }
          }) {}
    ~KeptYoung() { stop(); }
    KeptYoung(const KeptYoung&) = delete;
    KeptYoung& operator=(const KeptYoung&) = delete;
    void stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

  private:
    fs::path file_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class ToolWatchPushRounds : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!git_available()) {
            GTEST_SKIP() << "git cannot be run here (not on PATH)";
        }
    }
};

// The user leaves the watched branch; a save there is refused (the line
// says a change tries again); back on the branch a save reaches origin in
// about the settle time although the period is ten minutes.
TEST_F(ToolWatchPushRounds, ARefusedRoundLeavesFileEventsOn) {
    struct Case {
        const char* what;
        std::vector<std::string> leave;
        std::vector<std::string> come_back;  // "<branch>" stands for the watched branch
    };
    for (const Case& c : {
             Case{"another branch", {"checkout", "-q", "-B", "elsewhere"}, {"checkout", "-q", ""}},
             Case{"a detached HEAD", {"checkout", "-q", "--detach"}, {"checkout", "-q", ""}},
             Case{"a bisect", {"bisect", "start"}, {"bisect", "reset"}},
         }) {
        run_fixture_test([&] {
            PushWatched run({}, "10m");
            run.wait_started();
            const fs::path wt = run.repos.worktree();
            const auto with_branch = [&](std::vector<std::string> args) {
                for (std::string& arg : args) {
                    arg = arg.empty() ? run.repos.branch() : arg;
                }
                return args;
            };
            user_git_ok(wt, c.leave);
            write_bytes(wt / "while-away.md", "saved while away\n");
            ASSERT_TRUE(wait_until([&] { return read_bytes(run.err).ends_with('\n'); }, kSoon))
                << c.what << "\n"
                << read_bytes(run.out);
            EXPECT_NE(read_bytes(run.err).find(" not synced: "), std::string::npos)
                << c.what << "\n"
                << read_bytes(run.err);
            EXPECT_NE(read_bytes(run.err).find("; next try after the next change, or at "),
                      std::string::npos)
                << c.what << "\n"
                << read_bytes(run.err);
            EXPECT_FALSE(run.origin_has("while-away.md")) << c.what;

            user_git_ok(wt, with_branch(c.come_back));
            write_bytes(wt / "back.md", "saved back on the branch\n");
            EXPECT_TRUE(wait_until([&] { return run.origin_has("back.md"); }, kSoon))
                << c.what << "\n"
                << read_bytes(run.out) << read_bytes(run.err);
            EXPECT_TRUE(run.origin_has("while-away.md")) << c.what;
        });
    }
}

// A file still written to when a round comes is left out; once its writing
// stops it gets a round of its own about one settle time later, with no
// change after it to start one and a period of ten minutes: without file
// events, and after file events were lost (a full watch table; an
// overflowed queue takes the same way).
TEST_F(ToolWatchPushRounds, AFileLeftOutAsBeingWrittenIsTriedAgainOneSettleTimeLater) {
    struct Case {
        const char* what;
        std::vector<std::string> extra;
        const char* watch_limit;
    };
    for (const Case& c : {
             Case{"no file events", {"--no-file-events"}, ""},
             Case{"file events lost", {}, "1"},
         }) {
        run_fixture_test([&] {
            const ScopedEnvVar limit("QEL_SYNC_TEST_WATCH_LIMIT", utf8_to_native(c.watch_limit));
            const auto prepare = [](const BehindRepos& repos) {
                fs::create_directories(repos.worktree() / "folder");
                // Saved long ago: the first round takes it.
                write_bytes(repos.worktree() / "folder" / "other.md", "other\n");
                fs::last_write_time(repos.worktree() / "folder" / "other.md",
                                    fs::file_time_type::clock::now() - 1h);
                write_bytes(repos.worktree() / "young.md", "being written\n");
            };
            PushWatched run(c.extra, "10m", "2s", prepare);
            KeptYoung writer(run.repos.worktree() / "young.md");
            ASSERT_TRUE(wait_until([&] { return read_bytes(run.out).ends_with('\n'); }))
                << c.what << "\n"
                << read_bytes(run.err);
            const std::vector<std::string> first = lines_of(read_bytes(run.out));
            ASSERT_EQ(first.size(), 1u) << c.what << "\n" << read_bytes(run.out);
            EXPECT_TRUE(first[0].ends_with("; not committed: 'young.md' (still being written)"))
                << c.what << "\n"
                << first[0];
            EXPECT_TRUE(run.origin_has("folder/other.md")) << c.what;
            EXPECT_FALSE(run.origin_has("young.md")) << c.what;

            writer.stop();
            EXPECT_TRUE(wait_until([&] { return run.origin_has("young.md"); }, kSoon))
                << c.what << "\n"
                << read_bytes(run.out) << read_bytes(run.err);
            EXPECT_EQ(run.origin_file("young.md"), "being written");
        });
    }
}

// 150 files made just before the first round: its line names 5 and counts
// the rest, the --json object lists 100 and counts all; one settle time
// later every one is on origin.
TEST_F(ToolWatchPushRounds, ALineNamesAFewLeftOutFilesAndCountsTheRest) {
    for (const bool json : {false, true}) {
        run_fixture_test([&] {
            const auto prepare = [](const BehindRepos& repos) {
                for (int i = 0; i < 150; ++i) {
                    write_bytes(repos.worktree() / ("made-" + std::to_string(1000 + i) + ".md"),
                                "made\n");
                }
            };
            std::vector<std::string> extra;
            if (json) {
                extra.push_back("--json");
            }
            // Long enough for the first round to find every file young on a
            // loaded machine.
            PushWatched run(extra, "10m", "4s", prepare);
            ASSERT_TRUE(wait_until([&] { return read_bytes(run.out).ends_with('\n'); }))
                << read_bytes(run.err);
            const std::string first = lines_of(read_bytes(run.out)).at(0);
            std::string message = first;
            if (json) {
                const nlohmann::json object = nlohmann::json::parse(first);
                ASSERT_TRUE(object.at("left_out").is_array()) << first;
                EXPECT_EQ(object.at("left_out").size(), 100u) << first;
                EXPECT_EQ(object.at("left_out_count"), 150) << first;
                message = object.at("message").get<std::string>();
            }
            EXPECT_EQ(count_of(message, "(still being written)"), 5u) << message;
            EXPECT_TRUE(message.ends_with(
                "; not committed: 'made-1000.md' (still being written), 'made-1001.md' (still "
                "being written), 'made-1002.md' (still being written), 'made-1003.md' (still "
                "being written), 'made-1004.md' (still being written), and 145 more"))
                << message;
            EXPECT_TRUE(wait_until(
                [&] { return run.origin_has("made-1000.md") && run.origin_has("made-1149.md"); },
                kSoon + 4s))
                << read_bytes(run.out) << read_bytes(run.err);
        });
    }
}

// git's own work inside `.git` (a gc, a refreshed index, a changed config,
// a fetch, the folder's own times) starts no round; the tracked file saved
// after it shows the watch was listening all along.
TEST_F(ToolWatchPushRounds, GitsOwnWorkInsideDotGitStartsNoRound) {
    run_fixture_test([] {
        PushWatched run({}, "10m");
        run.wait_started();
        const std::string tip = run.origin_tip();
        const fs::path wt = run.repos.worktree();
        user_git_ok(wt, {"gc", "-q"});
        user_git_ok(wt, {"update-index", "--refresh", "-q"});
        user_git_ok(wt, {"config", "qel.test", "value"});
        user_git_ok(wt, {"fetch", "-q"});
        write_bytes(wt / ".git" / "scratch-of-a-tool", "noise\n");
        fs::last_write_time(wt / ".git", fs::file_time_type::clock::now());
        // Three settle times: a round would have printed its line.
        std::this_thread::sleep_for(3500ms);
        EXPECT_EQ(run.out_lines(), 1u) << read_bytes(run.out);
        EXPECT_EQ(read_bytes(run.err), "");
        EXPECT_EQ(run.origin_tip(), tip);

        write_bytes(wt / "kept.md", "kept\n");
        EXPECT_TRUE(wait_until([&] { return run.origin_has("kept.md"); }, kSoon))
            << read_bytes(run.err);
    });
}

// The file-event reader lags three seconds behind the system, as on a
// busy machine. The first round's own write (origin's commit brought into
// seed.txt) must not start a second round when its event comes late; a
// save made while a round runs (held in the push by a hook of origin's)
// must not be dropped with the round's own writes.
TEST_F(ToolWatchPushRounds, TheWatchCatchesUpWithTheReaderBeforeDroppingItsOwnWrites) {
    run_fixture_test([] {
        const ScopedEnvVar lag("QEL_SYNC_TEST_READER_LAG_MS", utf8_to_native("3000"));
        PushWatched run({}, "10m");
        run.wait_started();
        EXPECT_EQ(read_text_normalized(run.repos.worktree() / "seed.txt"), "seed v2\n");
        // The settle time, the lag and a margin.
        std::this_thread::sleep_for(5500ms);
        EXPECT_EQ(run.out_lines(), 1u) << read_bytes(run.out);

        const fs::path pushing = run.repos.root() / "pushing";
        write_bytes(run.repos.remote() / "hooks" / "pre-receive",
                    "#!/bin/sh\ntouch '" + path_to_utf8(pushing) + "'\nsleep 2\n");
        git_ok(run.repos.remote(), {"-c", "alias.arm=!chmod +x hooks/pre-receive", "arm"});
        const std::size_t before = run.out_lines();
        write_bytes(run.repos.worktree() / "first.md", "first\n");
        ASSERT_TRUE(wait_until([&] { return fs::exists(pushing); })) << read_bytes(run.err);
        write_bytes(run.repos.worktree() / "during.md", "saved while the round pushed\n");
        ASSERT_TRUE(wait_until([&] { return run.out_lines() > before; })) << read_bytes(run.err);
        EXPECT_TRUE(run.origin_has("first.md"));
        EXPECT_TRUE(wait_until([&] { return run.origin_has("during.md"); }, 15s))
            << read_bytes(run.out) << read_bytes(run.err);
    });
}

}  // namespace
}  // namespace qel::testing
