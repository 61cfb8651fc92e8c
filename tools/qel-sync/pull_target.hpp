#pragma once

// Where a pull goes: the working copy from -C (or the current directory) and
// the branch named on the command line (or the one checked out there).

#include <filesystem>
#include <string>

#include <qel_sync/result.hpp>

#include "command_line.hpp"

namespace qel::cli {

struct PullTarget {
    std::filesystem::path directory;
    std::string shown;  // as the user typed it, or the absolute current directory
    std::string branch;
};

// Fails with a message ("<dir>: ...") when no branch was named and none can
// be told from the working copy (a detached HEAD outside a rebase, no
// repository, git missing).
Result<PullTarget, std::string> resolve_pull_target(const PullOptions& options);

}  // namespace qel::cli
