/*
 * Turns an attempt on the lock file into either a held lock, handed on to the caller, or a
 * GitError.
 */
#include "pull_lock.hpp"

#include <string>
#include <system_error>

namespace qel {

Result<FileLock, GitError> lock_pull(const GitDirs& dirs, std::string_view shown_dir,
                                     std::chrono::milliseconds wait) {
    auto lock = FileLock::acquire(dirs.git_dir / path_from_utf8(kPullLockName), wait);
    if (lock) {
        return std::move(lock).value();
    }
    // This one error means the holder outlasted the wait; others keep the system's code.
    if (lock.error() == std::errc::resource_unavailable_try_again) {
        return unexpected(GitError{
            Nonzero{"fatal: another pull of " + std::string(shown_dir) + " is running\n"}});
    }
    return unexpected(GitError{Io{lock.error()}});
}

}  // namespace qel
