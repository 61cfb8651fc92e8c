#pragma once

// How many commits a range holds, from `git rev-list --count`. A count git
// did not give (it failed, or printed something else) is an error, never a
// zero: a sync that pulled or pushed commits must not say it moved none.

#include <cstddef>
#include <string_view>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/result.hpp>

#include "git_runner.hpp"

namespace qel {

// `range` as rev-list takes it: "<from>..<to>", or one ref for all of its
// history.
Result<std::size_t, GitError> count_commits(const GitRunner& git, std::string_view range);

}  // namespace qel
