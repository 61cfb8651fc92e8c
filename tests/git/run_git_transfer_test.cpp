// run_git_transfer: a git that keeps writing (progress of a slow transfer)
// runs on past its silence limit, one that goes silent is stopped at the
// limit after its last output, the ceiling stops one that trickles for
// ever, and a failure's words keep only what progress left on the screen;
// a watcher sees git's standard error as it comes, between begun and ended.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <qel_sync/git/run_git.hpp>

#include "fake_git/fake_git_fixture.hpp"

namespace qel {
namespace {

using qel::testing::FakeGitDir;
using std::chrono::steady_clock;
using namespace std::chrono_literals;

// A bound only a runner that waits for the end of a long sleep exceeds.
constexpr auto kNoHangBound = 10s;

Duration millis(std::uint64_t ms) {
    return Duration{ms / 1000, static_cast<std::uint32_t>(ms % 1000) * 1'000'000};
}

// A fake git that writes a progress line to standard error `count` times,
// `every_ms` apart, then follows `tail`.
std::string progress_script(int count, int every_ms, const std::string& tail) {
    std::string script;
    for (int i = 0; i < count; ++i) {
        script += "stderr Receiving objects: " + std::to_string(i) + "%\\r\n";
        script += "sleep " + std::to_string(every_ms) + "\n";
    }
    return script + tail;
}

// Twice the silence limit in all, in steps of a tenth of it: a fixed limit
// of that length would have stopped it.
TEST(RunGitTransfer, AGitThatKeepsWritingRunsPastItsSilenceLimit) {
    FakeGitDir git(progress_script(20, 250, "stdout done\\n\n"));
    const auto started = steady_clock::now();
    const GitResult result = run_git_transfer(
        {"fetch", "--progress"}, TransferLimits{millis(2500), Duration::from_secs(60)});
    ASSERT_TRUE(result.has_value()) << to_string(result.error());
    EXPECT_EQ(*result, "done");
    EXPECT_GE(steady_clock::now() - started, 5s);
}

TEST(RunGitTransfer, AGitThatFallsSilentIsStoppedAtTheLimitAfterItsLastOutput) {
    FakeGitDir git(progress_script(4, 250, "sleep 60000\nexit 0\n"));
    const auto started = steady_clock::now();
    const GitResult result =
        run_git_transfer({"fetch"}, TransferLimits{millis(800), Duration::from_secs(60)});
    const auto took = steady_clock::now() - started;
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(result.error(), GitError{Timeout{}});
    // Its last line came 750 ms after its start at the earliest.
    EXPECT_GE(took, 1550ms);
    EXPECT_LT(took, kNoHangBound);
}

TEST(RunGitTransfer, AGitSilentFromItsStartIsStoppedAtTheLimit) {
    FakeGitDir git("sleep 60000\nexit 0\n");
    const auto started = steady_clock::now();
    const GitResult result =
        run_git_transfer({"push"}, TransferLimits{millis(300), Duration::from_secs(60)});
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(result.error(), GitError{Timeout{}});
    EXPECT_LT(steady_clock::now() - started, kNoHangBound);
}

TEST(RunGitTransfer, TheCeilingStopsAGitThatTricklesForEver) {
    FakeGitDir git(progress_script(600, 100, "exit 0\n"));
    const auto started = steady_clock::now();
    const GitResult result =
        run_git_transfer({"fetch"}, TransferLimits{Duration::from_secs(5), millis(1500)});
    const auto took = steady_clock::now() - started;
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(result.error(), GitError{Timeout{}});
    EXPECT_GE(took, 1500ms);
    EXPECT_LT(took, kNoHangBound);
}

// Of each redrawn line only its last state stays; lines ended by a line
// feed, CR LF included, and a state cut off by git's end are kept.
TEST(RunGitTransfer, AFailureKeepsWhatProgressLeftOnTheScreen) {
    FakeGitDir git(
        "stderr remote: Counting objects:  50% (1/2)        \\rremote: Counting objects: 100% "
        "(2/2), done.        \\n\n"
        "stderr Receiving objects:  10% (1/10)\\r\n"
        "stderr Receiving objects:  20% (2/10), 1.00 MiB | 80.00 KiB/s\\r\n"
        "stderr error: RPC failed\\r\\n\n"
        "stderr Resolving deltas:  5% (1/20)\\r\n"
        "exit 128\n");
    const GitResult result = run_git_transfer(
        {"fetch"}, TransferLimits{Duration::from_secs(60), Duration::from_secs(60)});
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(result.error(),
              GitError{Nonzero{"remote: Counting objects: 100% (2/2), done.        \n"
                               "error: RPC failed\r\n"
                               "Resolving deltas:  5% (1/20)"}});
}

// An ordinary call keeps git's standard error as it came.
TEST(RunGitTransfer, AnOrdinaryCallKeepsCarriageReturns) {
    FakeGitDir git("stderr a\\rb\\n\nexit 1\n");
    const GitResult result = run_git({"fetch"}, std::nullopt, Duration::from_secs(60));
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(result.error(), GitError{Nonzero{"a\rb\n"}});
}

// The watcher hears git's standard error while git still runs (the first
// piece long before its end), all of it, exactly as git wrote it (carriage
// returns kept), between one `begun` and one `ended`; the result is as
// without a watcher. A git stopped at its limit is ended too.
TEST(RunGitTransfer, AWatcherSeesTheStandardErrorAsItComes) {
    struct Case {
        const char* name;
        std::string script;
        TransferLimits limits;
        bool succeeds;
    };
    for (const Case& c : {
             Case{"a transfer that ends",
                  progress_script(4, 300, "stderr done.\\n\nstdout tip\\n\n"),
                  TransferLimits{Duration::from_secs(60), Duration::from_secs(60)}, true},
             Case{"one stopped at its silence limit", progress_script(4, 300, "sleep 60000\n"),
                  TransferLimits{millis(800), Duration::from_secs(60)}, false},
         }) {
        SCOPED_TRACE(c.name);
        FakeGitDir git(c.script);
        std::vector<std::string> events;
        std::string heard;
        const auto started = steady_clock::now();
        std::optional<steady_clock::duration> first_heard;
        TransferProgress progress;
        progress.begun = [&] { events.push_back("begun"); };
        progress.said = [&](std::string_view bytes) {
            if (!first_heard) {
                first_heard = steady_clock::now() - started;
            }
            if (events.back() != "said") {
                events.push_back("said");
            }
            heard.append(bytes);
        };
        progress.ended = [&] { events.push_back("ended"); };
        const GitResult result = run_git_transfer({"fetch"}, c.limits, {}, &progress);
        const auto took = steady_clock::now() - started;
        EXPECT_EQ(result.has_value(), c.succeeds);
        if (c.succeeds && result) {
            EXPECT_EQ(*result, "tip");
        }
        EXPECT_EQ(events, (std::vector<std::string>{"begun", "said", "ended"}));
        EXPECT_EQ(heard, std::string("Receiving objects: 0%\rReceiving objects: 1%\r"
                                     "Receiving objects: 2%\rReceiving objects: 3%\r") +
                             (c.succeeds ? "done.\n" : ""));
        // Four pieces 300 ms apart: the first came at least 900 ms before
        // the end.
        ASSERT_TRUE(first_heard.has_value());
        EXPECT_GE(took - *first_heard, 900ms);
    }
}

}  // namespace
}  // namespace qel
