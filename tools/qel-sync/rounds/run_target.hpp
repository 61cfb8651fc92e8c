#pragma once

// What pull, sync and watch do before they touch a working copy: a usable
// home directory (home_check.hpp), the user's own SSH command noted
// (git_environment.hpp), and the working copy and branch settled
// (pull_target.hpp), with the home filled in.

#include <optional>
#include <ostream>
#include <string>

#include "command_line/options.hpp"
#include "rounds/pull_target.hpp"

namespace qel::cli {

// The target, or nothing once the reason has been printed to `err`.
// Throws FatalError as home_dir() does.
std::optional<PullTarget> prepare_run_target(const PullOptions& options,
                                             const std::optional<std::string>& chosen_home,
                                             std::ostream& err);

}  // namespace qel::cli
