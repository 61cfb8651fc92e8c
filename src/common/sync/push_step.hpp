#pragma once

// The sync's last step: the branch pushed to origin when it is ahead of
// "origin/<branch>", never forced.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/result.hpp>

#include "git_dir.hpp"
#include "git_runner.hpp"

namespace qel {

// The number of commits on `branch` that "origin/<branch>" lacks, read from
// the ref files when they are equal, asked of git otherwise.
Result<std::size_t, GitError> commits_ahead(const GitRunner& git, const GitDirs& dirs,
                                            std::string_view branch);

// Pushes "refs/heads/<branch>" to origin's "refs/heads/<branch>" when it is
// ahead; returns how many commits that gave the remote. A push the remote
// rejects (not a fast-forward, a hook that declined) is git's error.
Result<std::size_t, GitError> push_if_ahead(const GitRunner& git, const GitDirs& dirs,
                                            std::string_view branch);

}  // namespace qel
