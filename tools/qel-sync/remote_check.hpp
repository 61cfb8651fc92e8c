#pragma once

// The cheapest question a watch can ask the remote: which commit does
// origin's branch point at? One `git ls-remote origin refs/heads/<branch>`
// (one round trip, no objects) instead of a fetch, whose negotiation costs
// the remote more even when nothing is new. Asked once per period by an
// idle `watch --push`, and after a network failure to learn when the remote
// answers again.

#include <string>

#include <qel_sync/git/git_error.hpp>
#include <qel_sync/result.hpp>

#include "pull_target.hpp"

namespace qel::cli {

// The full id of origin's <branch>, or "" when origin has no such branch;
// the GitError when the remote did not answer.
Result<std::string, GitError> origin_tip(const PullTarget& target);

}  // namespace qel::cli
