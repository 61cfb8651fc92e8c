#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "command_line/duration.hpp"

namespace qel::cli {
namespace {

using std::chrono::seconds;

TEST(Duration, ReadsANumberAndOneUnit) {
    const std::vector<std::pair<std::string, seconds>> cases = {
        {"30s", seconds(30)},        {"5m", seconds(300)},   {"1h", seconds(3600)},
        {"1s", seconds(1)},          {"90m", seconds(5400)}, {"007s", seconds(7)},
        {"8784h", kLongestDuration},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse_duration(text), std::optional<seconds>(expected)) << text;
    }
}

TEST(Duration, RefusesAnythingElse) {
    // Zero would make watch pull without pause; a bare number, a sign, a
    // space or a fraction would leave the unit to guesswork.
    const std::vector<std::string> cases = {
        "",    "s",  "0s", "00m",  "30",  "-5m",   "+5m",   " 5m",     "5m ",
        "5 m", "5M", "5d", "1.5h", "5ms", "1h30m", "8785h", "527041m", "99999999999999999999s",
    };
    for (const std::string& text : cases) {
        EXPECT_EQ(parse_duration(text), std::nullopt) << text;
    }
}

TEST(Duration, FormatsTheShortestTextThatReadsBack) {
    for (const seconds d : {seconds(1), seconds(59), seconds(60), seconds(90), seconds(3600),
                            seconds(5400), seconds(3660), kLongestDuration}) {
        EXPECT_EQ(parse_duration(format_duration(d)), std::optional<seconds>(d)) << d.count();
    }
    EXPECT_EQ(format_duration(seconds(300)), "5m");
    EXPECT_EQ(format_duration(seconds(7200)), "2h");
    EXPECT_EQ(format_duration(seconds(90)), "90s");
}

}  // namespace
}  // namespace qel::cli
