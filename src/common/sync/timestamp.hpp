#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

// The current UTC time as "YYYY-MM-DDTHH:MM:SSZ", fraction dropped.
std::string now_rfc3339();

// `timestamp` (RFC 3339, any offset, optional fraction) plus `seconds`,
// written in UTC like now_rfc3339(). Text that does not parse comes back
// unchanged, and so does a timestamp whose result would fall outside the
// years 0000-9999, which the four-digit form cannot write.
std::string timestamp_after(std::string_view timestamp, std::int64_t seconds);

}  // namespace qel
