// record_sync_outcome through the settings file: load, one timestamp, save.

#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <qel_sync/tamber/settings_store.hpp>

#include "sync/sync_outcome.hpp"
#include "sync/timestamp.hpp"
#include "sync_fixtures/temporary_home.hpp"

namespace qel {
namespace {

TEST(RecordSyncOutcome, SuccessOnAFreshHomeWritesAClearedRecord) {
    const testing::TemporaryHome home;
    record_sync_outcome(GitResult(std::string("Successfully rebased")));
    // Checked before loading, because a settings file that cannot be read also loads as the
    // defaults: the comparison below would hold even if nothing had been saved.
    ASSERT_TRUE(home.has_settings_file());
    EXPECT_EQ(load_sync_settings(), SyncSettings{});
}

TEST(RecordSyncOutcome, FailureIsStampedWithTheCurrentTimeAndScheduled) {
    const testing::TemporaryHome home;
    SyncSettings before;
    // Neither field describes a failure. Both get non-default values so that an outcome saved over
    // the whole record, instead of merged into it, shows in the last checks.
    before.remote_url = "https://example.invalid/r.git";
    before.recovered_aborts = 4;
    ASSERT_TRUE(save_sync_settings(before).has_value());

    // The two readings bracket the call, whose own time is not known here. The bounds are
    // inclusive, since all three stamps can be equal.
    const std::string earliest = now_rfc3339();
    record_sync_outcome(unexpected(GitError{Timeout{}}));
    const std::string latest = now_rfc3339();

    const SyncSettings s = load_sync_settings();
    ASSERT_TRUE(s.last_failure_ts.has_value());
    // Fixed-width UTC timestamps order as text.
    EXPECT_LE(earliest, *s.last_failure_ts);
    EXPECT_GE(latest, *s.last_failure_ts);
    // Counted from the stored stamp, not from a second clock reading, so the match is exact.
    EXPECT_EQ(s.next_retry_after_ts, timestamp_after(*s.last_failure_ts, 60));
    EXPECT_EQ(s.last_failure_reason, "timeout");
    EXPECT_EQ(s.consecutive_failures, 1u);
    EXPECT_EQ(s.recovered_aborts, 4u);
    EXPECT_EQ(s.remote_url, before.remote_url);
}

TEST(RecordSyncOutcome, UnwritableHomeIsIgnored) {
    const testing::TemporaryHome home;
    // A directory where the file should be: the save fails, quietly.
    std::filesystem::create_directories(home.settings_file());
    record_sync_outcome(unexpected(GitError{SpawnFailed{}}));
    // Loading meets the same directory and falls back to the defaults, with no failure counted.
    EXPECT_EQ(load_sync_settings(), SyncSettings{});
}

// The record written only where the outcome changes it: a success after a
// success leaves the file's bytes as they were (here a hand-written layout
// the store would not write), while a failure that a success clears, a
// damaged file and a missing one are written.
struct ChangedOnlyCase {
    const char* what;
    std::optional<std::string> before;  // the file's bytes; nothing: no file
    bool written;
};

class RecordChangedOnly : public ::testing::TestWithParam<ChangedOnlyCase> {};

TEST_P(RecordChangedOnly, WritesTheFileOnlyWhenTheRecordChanges) {
    const testing::TemporaryHome home;
    const ChangedOnlyCase& c = GetParam();
    if (c.before) {
        std::ofstream(home.settings_file(), std::ios::binary) << *c.before;
    }
    record_changed_sync_outcome(GitResult(std::string()), std::nullopt);
    ASSERT_TRUE(home.has_settings_file());
    std::ifstream in(home.settings_file(), std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (c.written) {
        EXPECT_NE(std::optional<std::string>(after), c.before);
    } else {
        EXPECT_EQ(after, *c.before);
    }
    EXPECT_EQ(load_sync_settings().consecutive_failures, 0u);
    EXPECT_EQ(load_sync_settings().last_failure_reason, std::nullopt);
}

void PrintTo(const ChangedOnlyCase& c, std::ostream* out) { *out << c.what; }

INSTANTIATE_TEST_SUITE_P(
    Files, RecordChangedOnly,
    ::testing::Values(
        ChangedOnlyCase{"a success after a success",
                        "{ \"sync\" : { \"consecutive_failures\" : 0 } ,\"mine\":1 }", false},
        ChangedOnlyCase{"a success after a failure",
                        "{\"sync\": {\"consecutive_failures\": 2, "
                        "\"last_failure_reason\": \"timeout\"}}",
                        true},
        ChangedOnlyCase{"a damaged file", "{\"sync\": {", true},
        ChangedOnlyCase{"no file", std::nullopt, true}),
    [](const ::testing::TestParamInfo<ChangedOnlyCase>& info) {
        std::string name;
        for (const char ch : std::string(info.param.what)) {
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return name;
    });

}  // namespace
}  // namespace qel
