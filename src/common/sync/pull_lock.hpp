#pragma once

// The lock that lets one pull of a working copy run at a time. It is held
// from the recovery to the recording, on a file in the working copy's own
// git directory: linked worktrees of one repository lock apart, and two
// paths to one working copy lock the same file. The operating system drops
// it when its holder dies, however it dies.

#include <chrono>
#include <string_view>

#include <qel_sync/git/git_error.hpp>
#include <qel_sync/platform/file_lock.hpp>
#include <qel_sync/result.hpp>

#include "git_dir.hpp"

namespace qel {

// How long a pull waits for another pull of the same working copy: longer
// than an up-to-date pull takes, far shorter than a caller's patience.
inline constexpr std::chrono::milliseconds kPullLockWait{5000};

// The lock file's name inside the git directory.
inline constexpr std::string_view kPullLockName = "qel-sync-pull.lock";

// Takes the pull lock of the working copy whose git directories are `dirs`,
// waiting up to `wait`. When another pull holds it throughout: Nonzero
// "fatal: another pull of <shown_dir> is running"; when the file cannot be
// locked at all: Io with the system's error.
Result<FileLock, GitError> lock_pull(const GitDirs& dirs, std::string_view shown_dir,
                                     std::chrono::milliseconds wait = kPullLockWait);

}  // namespace qel
