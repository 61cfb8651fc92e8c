#pragma once

// Which of the changed paths a sync would take, as git decides: ignored
// paths (.gitignore, .git/info/exclude, the global excludes file) are no
// reason to sync. And after a sync, whether the files still hold a change
// (the sync's own writes leave none).

#include <filesystem>
#include <string>
#include <vector>

#include <qel_sync/git/run_git.hpp>

namespace qel::cli {

// `paths` (relative, '/'-separated) without those git ignores, asked with
// one `git check-ignore --stdin -z`; all of them when git cannot tell.
std::vector<std::string> paths_git_keeps(const std::filesystem::path& worktree,
                                         const std::vector<std::string>& paths, Duration limit);

// True when `git status` shows any change or untracked file (ignored ones
// excepted), or when git cannot tell.
bool working_copy_changed(const std::filesystem::path& worktree, Duration limit);

}  // namespace qel::cli
