#pragma once

// The cheapest question a watch can ask the remote: which commit does
// origin's branch point at? One `git ls-remote origin refs/heads/<branch>`
// (one round trip, no objects) instead of a fetch, whose negotiation costs
// the remote more even when nothing is new. Asked once per period by an
// idle `watch --push`, and after a network failure to learn when the remote
// answers again.

#include <optional>
#include <string>
#include <vector>

#include <qel_sync/git/git_error.hpp>
#include <qel_sync/git/run_git.hpp>
#include <qel_sync/result.hpp>

#include "rounds/pull_target.hpp"

namespace qel::cli {

// The full id of origin's <branch>, or "" when origin has no such branch;
// the GitError when the remote did not answer. `git_environment` as for
// pull_once: a watch passes its own, so that the question is its one git.
Result<std::string, GitError> origin_tip(
    const PullTarget& target,
    const std::optional<std::vector<EnvironmentChange>>& git_environment = {});

}  // namespace qel::cli
