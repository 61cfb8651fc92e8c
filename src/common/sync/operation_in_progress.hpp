#pragma once

// The operation a user (or an earlier pull) left under way in a working
// copy, read from the state files git keeps in the git directory. A pull
// must not start while one is under way: stashing, fetching into or
// rebasing a working copy in the middle of a merge or a bisect would mix
// the pull's changes into the user's.

#include <filesystem>
#include <string>
#include <string_view>

namespace qel {

enum class Operation {
    None,
    Rebase,      // rebase-merge, or rebase-apply without "applying"
    Am,          // rebase-apply/applying: `git am`
    Merge,       // MERGE_HEAD
    CherryPick,  // CHERRY_PICK_HEAD, or a sequencer left by one
    Revert,      // REVERT_HEAD, or a sequencer left by one
    Bisect,      // BISECT_LOG
};

Operation operation_in_progress(const std::filesystem::path& git_dir);

// "a merge is in progress in <dir>; finish it with `git commit` or abort it
// with `git merge --abort`", and so on for each operation but None.
std::string operation_in_progress_text(Operation operation, std::string_view shown_dir);

}  // namespace qel
