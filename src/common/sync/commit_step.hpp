#pragma once

// The sync's first step of its own: every local change (tracked and
// untracked, ignored files excepted) made into one commit on the branch.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/result.hpp>

#include "git_dir.hpp"
#include "git_runner.hpp"

namespace qel {

struct CommitSettings {
    std::string message;
    std::optional<std::uint64_t> max_file_size;  // bytes; absent: no limit
};

struct LocalCommit {
    std::optional<std::string> commit;  // absent: there was nothing to commit
    std::size_t files = 0;              // paths the commit changed
};

// Commits what the working copy `git` runs in holds. Fails, committing
// nothing, when a file is over the size limit or no identity is configured
// in git; the message then says which file, or how to set an identity.
Result<LocalCommit, GitError> commit_local_changes(const GitRunner& git, const GitDirs& dirs,
                                                   const CommitSettings& settings);

// "qel-sync: changes from <host> at <time>".
std::string default_commit_message();

}  // namespace qel
