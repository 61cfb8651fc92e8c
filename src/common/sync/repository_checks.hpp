#pragma once

// The checks a pull or a sync makes before it changes anything: the
// arguments, where the repository is, and that HEAD is the branch asked
// for. Every refusal is worded as git words its own ("fatal: refusing to
// pull '<branch>': ..."), names shown as git's die() shows them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/result.hpp>

#include "git_dir.hpp"
#include "git_runner.hpp"

namespace qel {

inline constexpr std::string_view kHeadsPrefix = "refs/heads/";

// `name` with control characters other than tab and line feed as '?'.
std::string as_git_shows_it(std::string_view name);

// "fatal: refusing to pull '<branch>': <why>".
GitError refusal(std::string_view branch, std::string_view why);

// Refuses what no pull may act on, before any git command runs: a name git
// would not take as a branch, an empty path, a path holding a NUL.
std::optional<GitError> argument_refusal(std::string_view branch,
                                         const std::filesystem::path& worktree);

// Where git keeps the working copy's state: found on disk as git finds it,
// else asked of git once.
Result<RepositoryPlace, GitError> find_repository(const GitRunner& git);

// Why the checks stop a run: a refusal (nothing to do here, nothing
// changed, nothing recorded), or a git that failed while asked.
struct CheckStop {
    GitError error;
    bool refused = true;
};

// Empty when `ref` is `refs/heads/<branch>`; otherwise why the pull stops.
std::optional<CheckStop> branch_mismatch(std::string_view branch, std::string_view ref);

// Empty when HEAD is `refs/heads/<branch>`; otherwise what the caller
// should see (another branch, a detached HEAD, git's failure).
std::optional<CheckStop> head_mismatch(std::string_view branch, const GitRunner& git,
                                       const GitDirs& dirs);

}  // namespace qel
