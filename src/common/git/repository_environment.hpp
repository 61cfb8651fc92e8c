#pragma once

// The variables through which a caller's environment could point git at
// another repository than the one run_git's caller names with "-C".

#include <span>

#include <qel_sync/process/environment_change.hpp>

namespace qel {

// One removal for each of git's repository-local variables that run_git
// clears (see run_git.hpp for the list and what is kept).
std::span<const EnvironmentChange> repository_variable_removals();

}  // namespace qel
