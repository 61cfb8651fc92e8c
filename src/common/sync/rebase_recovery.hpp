#pragma once

#include <filesystem>

namespace qel {

// Aborts a rebase left half-finished in the working copy and counts the
// abort. Returns true when one was found (whatever the abort's own outcome).
bool recover_interrupted_rebase(const std::filesystem::path& worktree);

// True when the working copy's ".git" is a "gitdir:" file naming a git
// directory that holds "rebase-merge" or "rebase-apply".
bool gitdir_has_rebase_in_progress(const std::filesystem::path& worktree);

// Adds one (saturating) to recovered_aborts in the stored settings.
void count_recovery_abort();

}  // namespace qel
