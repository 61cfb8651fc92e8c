#pragma once

// The sync's first step of its own: the local changes (tracked and
// untracked, ignored files excepted) made into one commit on the branch,
// but for those commit_selection.hpp leaves for a later sync and untracked
// editor and system files (editor_files.hpp), left out without a word.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/result.hpp>
#include <qel_sync/sync/sync_branch.hpp>

#include "git_dir.hpp"
#include "git_runner.hpp"

namespace qel {

struct CommitSettings {
    std::string message;
    std::optional<std::uint64_t> max_file_size;  // bytes; absent: no limit
    std::chrono::milliseconds settle{0};         // see SyncBranchOptions
    std::chrono::milliseconds settle_bound{30000};
};

struct LocalCommit {
    std::optional<std::string> commit;  // absent: there was nothing to commit
    std::size_t files = 0;              // paths the commit changed
    std::vector<SyncLeftOut> left_out;  // changes left for a later sync
};

// Commits what the working copy `git` runs in holds, leaving out (and
// naming) what must wait. Fails, committing nothing, when no identity is
// configured in git; the message then says how to set one.
Result<LocalCommit, GitError> commit_local_changes(const GitRunner& git, const GitDirs& dirs,
                                                   const CommitSettings& settings);

// "qel-sync: changes from <host> at <time>".
std::string default_commit_message();

}  // namespace qel
