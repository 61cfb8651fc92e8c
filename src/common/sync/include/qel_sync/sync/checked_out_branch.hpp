#pragma once

// The branch a working copy has checked out, learnt without starting git
// where git keeps HEAD as a plain file, so that a caller choosing which
// branch to pull or sync pays for no process.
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
#include <string>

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

}  // namespace qel
