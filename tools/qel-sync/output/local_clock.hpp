#pragma once

// A time of day on this machine's clock, "13:45", for a person reading a
// service's status.

#include <chrono>
#include <string>

namespace qel::cli {

std::string local_clock_text(std::chrono::sys_seconds when);

}  // namespace qel::cli
