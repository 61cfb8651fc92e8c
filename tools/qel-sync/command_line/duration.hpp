#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qel::cli {

// The longest interval `watch` takes: long enough for any schedule, short
// enough that no clock arithmetic can overflow.
inline constexpr std::chrono::seconds kLongestDuration = std::chrono::hours(24 * 366);

// A positive whole number followed by one unit: "30s", "5m", "1h". Nothing
// else is taken (no sign, no space, no fraction, no bare number), so that a
// mistyped interval is refused instead of meaning something unexpected.
std::optional<std::chrono::seconds> parse_duration(std::string_view text);

// The shortest text parse_duration reads back as `duration`: "90s", "5m".
std::string format_duration(std::chrono::seconds duration);

}  // namespace qel::cli
