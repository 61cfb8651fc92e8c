#pragma once

// Putting back the local changes a pull stashed, as `git pull --autostash`
// does, without ever losing them.

#include <filesystem>
#include <string>

#include <qel_sync/git/run_git.hpp>

namespace qel::cli {

enum class Restored {
    Yes,       // applied cleanly, and the stash entry dropped
    Conflict,  // they do not apply cleanly: still in the stash, working copy clean
    NotTried,  // the working copy changed during the pull: still in the stash
};

// Applies the stash entry `stash_commit` (the one the pull just made) to
// the working copy at `directory`, and drops the entry only when it
// applied cleanly. Where it conflicts, what the apply wrote is taken back
// (the working copy is reset to the pulled commit and the untracked files
// the entry restored are removed) and the entry stays where it is. Where
// the working copy is not clean before the apply, or git refuses it because
// a file was saved in the meantime, nothing is touched (undoing anything
// then could take that save with it). Anything that goes wrong leaves the
// entry in the stash.
Restored restore_local_changes(const std::filesystem::path& directory,
                               const std::string& stash_commit, Duration limit);

}  // namespace qel::cli
