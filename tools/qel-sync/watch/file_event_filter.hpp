#pragma once

// Which of the changed paths a sync would take, as git and the sync decide:
// ignored paths (.gitignore, .git/info/exclude, the global excludes file)
// are no reason to sync, and neither are untracked editor and system files
// (qel_sync/sync/editor_files.hpp: vim writing its swap file as you type,
// emacs taking its lock), which the sync leaves out. And after a sync,
// whether the files still hold a change (the sync's own writes leave none).

#include <filesystem>
#include <string>
#include <vector>

#include <qel_sync/git/run_git.hpp>

namespace qel::cli {

// True when one of `paths` (relative, '/'-separated) is a change a sync
// would commit, or when git cannot tell. Other paths are asked about with
// one `git check-ignore --stdin -z`; only when none is kept and editor or
// system files are among the paths, `git ls-files` (is one tracked?) and
// `git config qel-sync.syncEditorFiles` (do they sync here?) follow.
bool names_a_path_to_sync(const std::filesystem::path& worktree,
                          const std::vector<std::string>& paths, Duration limit);

// True when `git status` shows any change or untracked file (ignored ones
// and untracked editor and system files excepted, unless
// qel-sync.syncEditorFiles says they sync), or when git cannot tell.
bool working_copy_changed(const std::filesystem::path& worktree, Duration limit);

}  // namespace qel::cli
