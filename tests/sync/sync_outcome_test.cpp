/*
 * Pins down how one git result becomes the stored sync record, using in-memory values only, with
 * no repository and no clock. An error's text is first sorted into a missing remote or an ordinary
 * failure; that choice sets the recorded reason and whether the failure is counted and given a
 * retry time. The helper tests fix the classifier, the delay table and the reason text, and the
 * later tests run apply_sync_outcome over whole records, so a field changed by mistake fails the
 * comparison too.
 */
#include "sync/sync_outcome.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace qel {
namespace {

constexpr std::uint32_t kMaxCount = std::numeric_limits<std::uint32_t>::max();
// Passed in as the current time, so each expected retry time is an exact string: this plus the
// delay.
constexpr std::string_view kNow = "2025-03-04T05:06:07Z";

GitResult failed(GitError error) {
    return unexpected(std::move(error));
}

// Markers match anywhere in the text but keep case and spacing: "404 Not Found" counts, while "404
// not found" and a doubled space do not. A false match would cost an ordinary failure its retry.
TEST(IsRemote404, MatchesTheFourMarkersExactly) {
    struct Case {
        std::string text;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"ERROR: Repository not found.\nfatal: Could not read from remote repository.\n", true},
        {"remote: Repository `x/y` is disabled.\n", true},
        {"fatal: unable to access 'https://h/x.git/': The requested URL returned error: HTTP 404",
         true},
        {"error: 404 Not Found", true},
        {"Repository not found", true},
        {"repository not found", false},
        {"REPOSITORY NOT FOUND", false},
        {"remote: repository moved", false},
        {"HTTP 403", false},
        {"404 not found", false},
        {"Repository  not found", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_remote_404(c.text), c.expected) << c.text;
    }
}

// The index is the number of failures already recorded, and delays are in seconds. From index 5 on
// the answer stays 86400, so even the largest count must not run past the schedule.
TEST(RetryBackoff, GrowsThenCapsAtOneDay) {
    const std::vector<std::pair<std::uint32_t, std::uint64_t>> table = {
        {0, 60},
        {1, 300},
        {2, 900},
        {3, 3600},
        {4, 21600},
        {5, 86400},
        {6, 86400},
        {100, 86400},
        {kMaxCount - 1, 86400},
        {kMaxCount, 86400},
    };
    for (const auto& [index, delay] : table) {
        EXPECT_EQ(retry_backoff(index), delay) << "failure index " << index;
    }
}

TEST(FailureReason, NamesEachKindOfFailure) {
    struct Case {
        GitError error;
        std::string expected;
    };
    const std::error_code broken_pipe = std::make_error_code(std::errc::broken_pipe);
    // Whitespace is trimmed at both ends, including UTF-8 no-break and ideographic spaces, while
    // inner line breaks stay. The no-break space is a literal of its own because a hex escape
    // would otherwise swallow the "fa" of "fatal".
    const std::vector<Case> cases = {
        {SpawnFailed{}, "spawn-failed"},
        {Timeout{}, "timeout"},
        {Nonzero{"error: could not apply 1234abc\nhint: resolve all conflicts\n"},
         "nonzero: error: could not apply 1234abc\nhint: resolve all conflicts"},
        {Nonzero{" \t\r\nfatal: x\r\n"}, "nonzero: fatal: x"},
        {Nonzero{"\xc2\xa0"
                 "fatal: y\xe3\x80\x80"},
         "nonzero: fatal: y"},
        {Nonzero{""}, "nonzero: "},
        {Nonzero{" \n\t "}, "nonzero: "},
        {Nonzero{"fatal: repository not found"}, "nonzero: fatal: repository not found"},
        {Nonzero{"ERROR: Repository not found.\n"}, "remote-404"},
        {Io{broken_pipe}, "io: " + broken_pipe.message()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure_reason(c.error), c.expected);
    }
}

// Three failures are already on record, so the next one is the fourth and waits retry_backoff(3),
// one hour. The other fields are filled in so that a lost value shows up.
SyncSettings failing_record() {
    SyncSettings s;
    s.state = SyncState::Enabled;
    s.remote_url = "https://example.invalid/r.git";
    s.acked_ts = "2020-01-01T00:00:00Z";
    s.consecutive_failures = 3;
    s.recovered_aborts = 7;
    s.last_failure_ts = "2025-01-01T00:00:00Z";
    s.last_failure_reason = "timeout";
    s.next_retry_after_ts = "2025-01-01T01:00:00Z";
    return s;
}

TEST(ApplySyncOutcome, SuccessClearsFailureFieldsOnly) {
    SyncSettings s = failing_record();
    // Failing rather than Enabled, to show that a success does not lift this state.
    s.state = SyncState::Failing;
    SyncSettings expected = s;
    expected.consecutive_failures = 0;
    expected.last_failure_ts.reset();
    expected.last_failure_reason.reset();
    expected.next_retry_after_ts.reset();

    apply_sync_outcome(s, GitResult(std::string("ok")), kNow);
    EXPECT_EQ(s, expected);
}

// Every pass uses the same time, so delays do not add up: the first failure gives 05:07:07 (60 s),
// the second 05:11:07 (300 s), and from the sixth on it is the next day.
TEST(ApplySyncOutcome, ConsecutiveFailuresWalkDownTheSchedule) {
    const std::vector<std::string> next_retry = {
        "2025-03-04T05:07:07Z", "2025-03-04T05:11:07Z", "2025-03-04T05:21:07Z",
        "2025-03-04T06:06:07Z", "2025-03-04T11:06:07Z", "2025-03-05T05:06:07Z",
        "2025-03-05T05:06:07Z", "2025-03-05T05:06:07Z",
    };
    SyncSettings s;
    for (std::size_t i = 0; i < next_retry.size(); ++i) {
        apply_sync_outcome(s, failed(Timeout{}), kNow);
        EXPECT_EQ(s.consecutive_failures, i + 1);
        EXPECT_EQ(s.last_failure_ts, kNow);
        EXPECT_EQ(s.last_failure_reason, "timeout");
        EXPECT_EQ(s.next_retry_after_ts, next_retry[i]) << "failure " << i + 1;
        EXPECT_EQ(s.state, SyncState::Unset);
    }
}

TEST(ApplySyncOutcome, EveryOrdinaryFailureIsCountedAndScheduled) {
    const std::vector<std::pair<GitError, std::string>> cases = {
        {SpawnFailed{}, "spawn-failed"},
        {Timeout{}, "timeout"},
        {Nonzero{"CONFLICT (modify/delete)\n"}, "nonzero: CONFLICT (modify/delete)"},
        {Nonzero{"fatal: repository not found\n"}, "nonzero: fatal: repository not found"},
        {Io{std::make_error_code(std::errc::io_error)},
         "io: " + std::make_error_code(std::errc::io_error).message()},
    };
    for (const auto& [error, reason] : cases) {
        SyncSettings s = failing_record();
        SyncSettings expected = s;
        expected.consecutive_failures = 4;
        expected.last_failure_ts = std::string(kNow);
        expected.last_failure_reason = reason;
        expected.next_retry_after_ts = "2025-03-04T06:06:07Z";

        apply_sync_outcome(s, failed(error), kNow);
        EXPECT_EQ(s, expected) << reason;
    }
}

// At the maximum the count must stay put; wrapping to zero would restart the schedule at 60
// seconds.
TEST(ApplySyncOutcome, CountSaturatesAndKeepsTheLongestDelay) {
    SyncSettings s;
    s.consecutive_failures = kMaxCount;
    apply_sync_outcome(s, failed(SpawnFailed{}), kNow);
    EXPECT_EQ(s.consecutive_failures, kMaxCount);
    EXPECT_EQ(s.next_retry_after_ts, "2025-03-05T05:06:07Z");

    s.consecutive_failures = kMaxCount - 1;
    apply_sync_outcome(s, failed(SpawnFailed{}), kNow);
    EXPECT_EQ(s.consecutive_failures, kMaxCount);
}

// The count stays at 3 and the old retry time is left as it was; just the state, reason and
// failure time change.
TEST(ApplySyncOutcome, MissingRemoteMarksFailingWithoutRetry) {
    SyncSettings s = failing_record();
    SyncSettings expected = s;
    expected.state = SyncState::Failing;
    expected.last_failure_reason = "remote-404";
    expected.last_failure_ts = std::string(kNow);

    apply_sync_outcome(s, failed(Nonzero{"remote: Repository not found.\n"}), kNow);
    EXPECT_EQ(s, expected);
}

// Success clears the reason and time but not the state, so Failing outlasts the error that caused
// it.
TEST(ApplySyncOutcome, SuccessAfterMissingRemoteKeepsFailingState) {
    SyncSettings s;
    apply_sync_outcome(s, failed(Nonzero{"HTTP 404"}), kNow);
    apply_sync_outcome(s, GitResult(std::string()), kNow);
    EXPECT_EQ(s.state, SyncState::Failing);
    EXPECT_EQ(s.consecutive_failures, 0u);
    EXPECT_FALSE(s.last_failure_reason.has_value());
    EXPECT_FALSE(s.last_failure_ts.has_value());
}

}  // namespace
}  // namespace qel
