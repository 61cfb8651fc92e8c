#pragma once

// The branch a working copy has checked out, learnt without starting git
// where git keeps HEAD as a plain file, so that a caller choosing which
// branch to pull or sync pays for no process; and the branch a pull takes
// when none is named.
//
// Calling sequence: any time; the answer is what the files said at that
// moment (a checkout may change it right after).
// Failures: none thrown; whatever the files cannot plainly answer (a ref
// store of another kind, a HEAD that is a symbolic link, a ref outside
// refs/heads/, a repository not found on disk) is `Unknown`, and the caller
// asks git. Only the files under the working copy's git directory are read:
// GIT_DIR and the other repository variables of the caller's environment
// play no part, as they play none in the git the library starts.
// Threads: safe from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/result.hpp>

namespace qel {

struct CheckedOutBranch {
    enum class Kind {
        Branch,    // `name` is the branch, without "refs/heads/"
        Detached,  // HEAD holds a commit id (a rebase or a bisect may be under way)
        Unknown,   // ask git
    };
    Kind kind = Kind::Unknown;
    std::string name;
};

// `worktree` is the working copy or any directory inside it.
CheckedOutBranch read_checked_out_branch(const std::filesystem::path& worktree);

// Why no branch to pull can be told.
struct NoBranchToPull {
    // Words, such as "a bisect is under way (HEAD is detached at the commit
    // it tests), so there is no checked-out branch to pull; end it with `git
    // bisect reset` and pull again"; names in them have control characters
    // shown as '?'. Empty when `git_error` is set.
    std::string why;
    // git failed while asked (no repository, git missing, its time limit):
    // the caller words it.
    std::optional<GitError> git_error;
};

// The branch a pull or a sync of the working copy at `worktree` takes when
// the caller names none: the one checked out; while a rebase is under way
// (one an earlier pull left, which that pull's recovery aborts), the branch
// it is rebasing. A detached HEAD otherwise has none: a bisect or another
// operation under way is named with how to end it, and a plain detached
// HEAD is asked to become a branch again (a pull of a named branch refuses
// a detached HEAD too). Read from the files where git keeps them plain; git
// is asked, within `limit` and with `git_environment` applied, only for
// other layouts. Threads: safe from any thread.
Result<std::string, NoBranchToPull> branch_to_pull(
    const std::filesystem::path& worktree, Duration limit,
    std::vector<EnvironmentChange> git_environment = {});

}  // namespace qel
