#pragma once

// Where a pull goes: the working copy from -C (or the current directory) and
// the branch named on the command line (or the one checked out there).

#include <chrono>
#include <filesystem>
#include <string>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/result.hpp>

#include "command_line/options.hpp"

namespace qel::cli {

struct PullTarget {
    std::filesystem::path directory;
    // As the user typed it, or the absolute current directory (arguments.hpp's
    // path_as_text); shown through shown_name or shell_quoted only.
    std::string shown;
    std::string branch;
    std::chrono::seconds timeout = std::chrono::seconds(30);  // of each git command
    bool restore_local_changes = false;
    // The home directory that holds the record (home_check.hpp).
    std::filesystem::path home{};
};

// The limit of one git command of the tool's own.
Duration git_limit(std::chrono::seconds timeout);

// Fails with a message ("<dir>: ...") when no branch was named and none can
// be told from the working copy (a detached HEAD outside a rebase, no
// repository, git missing).
Result<PullTarget, std::string> resolve_pull_target(const PullOptions& options);

}  // namespace qel::cli
