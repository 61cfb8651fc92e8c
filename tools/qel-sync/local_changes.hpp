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
    NotTried,  // the working copy was not clean after the pull: still in the stash
};

// Applies the stash entry `stash_commit` (the one the pull just made) to
// the working copy at `directory`, and drops the entry only when it
// applied cleanly. When it does not, the working copy is put back to the
// pulled commit, clean, and the entry stays where it is. Anything that
// goes wrong leaves the entry in the stash.
Restored restore_local_changes(const std::filesystem::path& directory,
                               const std::string& stash_commit, Duration limit);

}  // namespace qel::cli
