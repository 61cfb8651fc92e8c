#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qel::cli {

// The library's own timestamp form, "YYYY-MM-DDTHH:MM:SSZ", as a point in
// time. Any other text (the record keeps whatever a timestamp field holds)
// gives nothing, and the caller shows the text as it is.
std::optional<std::chrono::sys_seconds> parse_timestamp(std::string_view text);

// `when` in the library's timestamp form, "YYYY-MM-DDTHH:MM:SSZ" (years
// 0000 to 9999).
std::string format_timestamp(std::chrono::sys_seconds when);

// The current time, whole seconds, in that form.
std::string now_timestamp();

// `when` as seen from `now` in plain words: "now", "in 42 s", "in 14 min",
// "in 2 h 5 min", "in 3 d 4 h", or the same ending in "ago" for the past.
// Parts are whole units, rounded down.
std::string relative_time(std::chrono::sys_seconds when, std::chrono::sys_seconds now);

}  // namespace qel::cli
