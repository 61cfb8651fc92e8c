#pragma once

// The working copy's state file (working_copy_state.hpp) by its git
// directory, for the steps that have it at hand already, and what one run
// of pull.hpp's steps notes there.

#include <filesystem>
#include <functional>
#include <string_view>

#include <qel_sync/sync/sync_branch.hpp>
#include <qel_sync/sync/working_copy_state.hpp>

namespace qel {

WorkingCopyState read_state_in(const std::filesystem::path& git_dir);

// Under the state lock; false when dropped.
bool update_state_in(const std::filesystem::path& git_dir,
                     const std::function<void(WorkingCopyState&)>& change);

// Notes the run `report` describes: the attempt (ok, failed with its kind
// and reason, refused), and on success the success; a sync's report also
// gives its conflicts (added to those still open: a copy file still at
// `top` keeps its conflict) and its left-out files. `command` is "pull" or
// "sync".
void note_run_in_state(const std::filesystem::path& git_dir, const std::filesystem::path& top,
                       std::string_view command, const SyncReport& report);

}  // namespace qel
