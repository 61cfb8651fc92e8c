/*
 * Pins down the text that timestamp_after gives back for a timestamp and a signed number of
 * seconds. Tables of AfterCase rows feed one parameterized body that compares whole strings, so
 * the form of the result is checked along with the instant. A second suite passes texts that must
 * be refused and expects them back untouched. The last test brackets now_rfc3339 between two clock
 * readings, which it turns into text through timestamp_after itself.
 */
#include "sync/timestamp.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace qel {
namespace {

struct AfterCase {
    std::string input;
    // Signed, since moving back in time is allowed; the year range table goes as far as both
    // limits of the type.
    std::int64_t seconds;
    // The moved time in UTC with a trailing Z, or the input itself, offset included, where the row
    // expects a refusal.
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AfterCase; without it a failing row would be shown as raw bytes.
void PrintTo(const AfterCase& c, std::ostream* out) {
    *out << '"' << c.input << "\" + " << c.seconds << "s";
}

class TimestampAfter : public ::testing::TestWithParam<AfterCase> {};

TEST_P(TimestampAfter, GivesUtcWholeSeconds) {
    const AfterCase& c = GetParam();
    EXPECT_EQ(timestamp_after(c.input, c.seconds), c.expected);
}

// Before 1970 the count of seconds since the epoch is negative, so splitting it into days has to
// round down: 1969-12-31T23:59:59Z is -1, which is day -1 and second 86399 of that day, not day 0.
INSTANTIATE_TEST_SUITE_P(
    Arithmetic, TimestampAfter,
    ::testing::Values(AfterCase{"2025-03-04T05:06:07Z", 0, "2025-03-04T05:06:07Z"},
                      AfterCase{"2025-03-04T05:06:07Z", 60, "2025-03-04T05:07:07Z"},
                      AfterCase{"2025-03-04T05:06:07Z", 86400, "2025-03-05T05:06:07Z"},
                      // Roll-over of minute, hour, day, month and year in one step.
                      AfterCase{"2024-12-31T23:59:59Z", 1, "2025-01-01T00:00:00Z"},
                      AfterCase{"2025-01-31T23:59:00Z", 60, "2025-02-01T00:00:00Z"},
                      AfterCase{"2025-04-30T23:00:00Z", 3600, "2025-05-01T00:00:00Z"},
                      // Leap years: divisible by 4, except centuries, except every 400th.
                      AfterCase{"2024-02-28T12:00:00Z", 86400, "2024-02-29T12:00:00Z"},
                      AfterCase{"2024-02-29T12:00:00Z", 86400, "2024-03-01T12:00:00Z"},
                      AfterCase{"2023-02-28T12:00:00Z", 86400, "2023-03-01T12:00:00Z"},
                      AfterCase{"2000-02-28T00:00:00Z", 86400, "2000-02-29T00:00:00Z"},
                      AfterCase{"1900-02-28T00:00:00Z", 86400, "1900-03-01T00:00:00Z"},
                      AfterCase{"2024-01-01T00:00:00Z", 366 * 86400, "2025-01-01T00:00:00Z"},
                      // Going backwards.
                      AfterCase{"2025-01-01T00:00:00Z", -1, "2024-12-31T23:59:59Z"},
                      AfterCase{"2024-03-01T00:00:00Z", -86400, "2024-02-29T00:00:00Z"},
                      AfterCase{"1970-01-01T00:00:00Z", -1, "1969-12-31T23:59:59Z"},
                      AfterCase{"1960-06-15T10:00:00Z", 3600, "1960-06-15T11:00:00Z"}));

// The offset is subtracted to reach UTC and the seconds are added after that. 05:06:07+23:59 is
// 05:07:07Z on the day before, and 60 more seconds make 05:08:07Z. An offset of -00:00 counts as
// UTC, and lower-case t and z are accepted but written in upper case.
INSTANTIATE_TEST_SUITE_P(
    Offsets, TimestampAfter,
    ::testing::Values(AfterCase{"2025-03-04T05:06:07+02:00", 0, "2025-03-04T03:06:07Z"},
                      AfterCase{"2025-03-04T23:30:00-01:45", 0, "2025-03-05T01:15:00Z"},
                      AfterCase{"2025-01-01T00:30:00+01:00", 0, "2024-12-31T23:30:00Z"},
                      AfterCase{"2025-03-04T05:06:07-00:00", 0, "2025-03-04T05:06:07Z"},
                      AfterCase{"2025-03-04T05:06:07+23:59", 60, "2025-03-03T05:08:07Z"},
                      AfterCase{"2025-03-04t05:06:07z", 0, "2025-03-04T05:06:07Z"}));

// A fraction is dropped, never rounded up, also before 1970 where the
// instant is negative and truncation towards zero would round it up.
INSTANTIATE_TEST_SUITE_P(
    Fractions, TimestampAfter,
    ::testing::Values(AfterCase{"2025-03-04T05:06:07.999999999Z", 0, "2025-03-04T05:06:07Z"},
                      AfterCase{"2025-03-04T05:06:07.5+01:00", 1, "2025-03-04T04:06:08Z"},
                      AfterCase{"2025-03-04T05:06:07.0000000000001Z", 0, "2025-03-04T05:06:07Z"},
                      AfterCase{"1969-12-31T23:59:59.5Z", 0, "1969-12-31T23:59:59Z"}));

// RFC 3339 allows a leap second only as the last second of a UTC day; the
// clock has no room for it, so it reads as the following second.
INSTANTIATE_TEST_SUITE_P(
    LeapSecond, TimestampAfter,
    ::testing::Values(AfterCase{"2016-12-31T23:59:60Z", 0, "2017-01-01T00:00:00Z"},
                      AfterCase{"2016-12-31T15:59:60-08:00", 0, "2017-01-01T00:00:00Z"},
                      AfterCase{"2016-12-31T12:00:60Z", 0, "2016-12-31T12:00:60Z"},
                      AfterCase{"2016-12-31T23:59:60+01:00", 0, "2016-12-31T23:59:60+01:00"}));

// Results that need more than four year digits cannot be written; the text
// comes back unchanged, as for one that does not parse.
INSTANTIATE_TEST_SUITE_P(
    YearRange, TimestampAfter,
    ::testing::Values(AfterCase{"9999-12-31T23:59:59Z", 0, "9999-12-31T23:59:59Z"},
                      AfterCase{"9999-12-31T23:59:59Z", 1, "9999-12-31T23:59:59Z"},
                      AfterCase{"0000-01-01T00:00:00Z", 0, "0000-01-01T00:00:00Z"},
                      AfterCase{"0000-01-01T00:00:00Z", -1, "0000-01-01T00:00:00Z"},
                      AfterCase{"0000-01-01T00:30:00+01:00", 0, "0000-01-01T00:30:00+01:00"},
                      AfterCase{"0000-01-01T00:30:00+01:00", 1800, "0000-01-01T00:00:00Z"},
                      AfterCase{"2025-01-01T00:00:00Z", std::numeric_limits<std::int64_t>::max(),
                                "2025-01-01T00:00:00Z"},
                      AfterCase{"2025-01-01T00:00:00Z", std::numeric_limits<std::int64_t>::min(),
                                "2025-01-01T00:00:00Z"}));

class TimestampGarbage : public ::testing::TestWithParam<std::string> {};

TEST_P(TimestampGarbage, ComesBackUnchanged) {
    // The step is 60 and not 0 so that wrongly accepting a text shows: a valid UTC timestamp plus
    // 0 seconds would also come back unchanged.
    EXPECT_EQ(timestamp_after(GetParam(), 60), GetParam());
}

// Each row breaks the format or the calendar in one place: a missing or short field, a wrong
// separator, an offset without its colon or out of range, a day that does not exist, text before
// or after. The last row gives its length, 20 characters plus a NUL, because a string built from
// the bare literal would stop at the NUL and be a valid timestamp.
INSTANTIATE_TEST_SUITE_P(
    NotRfc3339, TimestampGarbage,
    ::testing::Values("", "garbage", "2025-03-04", "2025-03-04T05:06:07", "2025-03-04 05:06:07Z",
                      "2025-03-04T05:06Z", "2025-3-04T05:06:07Z", "25-03-04T05:06:07Z",
                      "+2025-03-04T05:06:07Z", " 2025-03-04T05:06:07Z", "2025-03-04T05:06:07Z ",
                      "2025-03-04T05:06:07ZZ", "2025-03-04T05:06:07.Z", "2025-03-04T05:06:07,5Z",
                      "2025-03-04T05:06:07+0100", "2025-03-04T05:06:07+01",
                      "2025-03-04T05:06:07+24:00", "2025-03-04T05:06:07+01:60",
                      "2025-03-04T05:06:07UTC", "2025-02-29T00:00:00Z", "2024-02-30T00:00:00Z",
                      "2025-04-31T00:00:00Z", "2025-13-01T00:00:00Z", "2025-00-10T00:00:00Z",
                      "2025-01-00T00:00:00Z", "2025-01-01T24:00:00Z", "2025-01-01T23:60:00Z",
                      "2025-01-01T23:59:61Z",
                      "\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x95-03-04T05:06:07Z",
                      std::string("2025-03-04T05:06:07Z\0", 21)));

// The clock may tick during the test, so the result is held between a reading taken before the
// call and one taken after it, not compared with a single reading.
TEST(NowRfc3339, IsTheCurrentUtcSecond) {
    using namespace std::chrono;
    const auto epoch_text = "1970-01-01T00:00:00Z";
    // Rounded down to whole seconds, as now_rfc3339 has no fraction; an unrounded count could not
    // be added as seconds.
    const auto before = floor<seconds>(system_clock::now()).time_since_epoch().count();
    const std::string now = now_rfc3339();
    const auto after = floor<seconds>(system_clock::now()).time_since_epoch().count();

    // Ends the test on a wrong length, because the subscripts below reach index 19.
    ASSERT_EQ(now.size(), 20u) << now;
    EXPECT_EQ(now[4], '-');
    EXPECT_EQ(now[10], 'T');
    EXPECT_EQ(now[19], 'Z');
    // Fixed width makes text order the order of time.
    EXPECT_LE(timestamp_after(epoch_text, before), now);
    // Both bounds are inclusive: usually all three readings fall in the same second and the texts
    // are equal.
    EXPECT_GE(timestamp_after(epoch_text, after), now);
    // The current time is already in the form timestamp_after writes, so adding nothing must not
    // alter it.
    EXPECT_EQ(timestamp_after(now, 0), now);
}

}  // namespace
}  // namespace qel
