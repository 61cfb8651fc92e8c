#pragma once

// The open conflicts of a working copy already found, and the time a
// copy's stamp names: shared by the listing and the resolutions.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <qel_sync/result.hpp>
#include <qel_sync/sync/conflicts.hpp>

#include "working_copy.hpp"

namespace qel {

// "YYYYMMDDTHHMMSSZ" (read_conflict_copy_path has checked its form) as UTC.
std::chrono::sys_seconds stamp_time(std::string_view stamp);

Result<std::vector<OpenConflict>, std::string> open_conflicts_in(const WorkingCopy& copy,
                                                                 Duration step_limit);

}  // namespace qel
