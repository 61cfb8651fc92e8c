#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "sync/timestamp.hpp"
#include "output/time_text.hpp"

namespace qel::cli {
namespace {

using namespace std::chrono;

sys_seconds at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s);
}

TEST(Timestamp, ReadsTheLibrarysForm) {
    EXPECT_EQ(parse_timestamp("2024-05-01T12:34:56Z"), at(2024, 5, 1, 12, 34, 56));
    EXPECT_EQ(parse_timestamp("2024-02-29T00:00:00Z"), at(2024, 2, 29, 0, 0, 0));
    EXPECT_EQ(parse_timestamp("0000-01-01T00:00:00Z"), at(0, 1, 1, 0, 0, 0));
}

TEST(Timestamp, AgreesWithTheLibrarysArithmetic) {
    // timestamp_after moves a time by whole seconds; read back, both ends
    // must be that far apart.
    const std::string start = "2023-12-31T23:59:30Z";
    for (const std::int64_t step : {1, 30, 60, 86400, 86400 * 366}) {
        const auto later = parse_timestamp(timestamp_after(start, step));
        ASSERT_TRUE(later.has_value()) << step;
        EXPECT_EQ((*later - *parse_timestamp(start)).count(), step);
    }
}

TEST(Timestamp, RefusesOtherText) {
    const std::vector<std::string> cases = {
        "",
        "soon",
        "2024-05-01T12:34:56",
        "2024-05-01T12:34:56+00:00",
        "2024-05-01T12:34:56.5Z",
        "2024-05-01 12:34:56Z",
        "2023-02-29T00:00:00Z",
        "2024-13-01T00:00:00Z",
        "2024-05-01T24:00:00Z",
        "2024-05-01T12:60:00Z",
        "2024-05-01T12:34:60Z",
        "2024-05-0aT12:34:56Z",
    };
    for (const std::string& text : cases) {
        EXPECT_EQ(parse_timestamp(text), std::nullopt) << text;
    }
}

TEST(RelativeTime, SaysHowFarInPlainWords) {
    const sys_seconds now = at(2024, 5, 1, 12, 0, 0);
    const std::vector<std::pair<seconds, std::string>> cases = {
        {seconds(0), "now"},
        {seconds(42), "in 42 s"},
        {seconds(-42), "42 s ago"},
        {minutes(14) + seconds(59), "in 14 min"},
        {minutes(60), "in 1 h"},
        {hours(2) + minutes(5), "in 2 h 5 min"},
        {-(hours(2) + minutes(5)), "2 h 5 min ago"},
        {hours(24), "in 1 d"},
        {hours(76), "in 3 d 4 h"},
    };
    for (const auto& [offset, expected] : cases) {
        EXPECT_EQ(relative_time(now + offset, now), expected) << offset.count();
    }
}

}  // namespace
}  // namespace qel::cli
