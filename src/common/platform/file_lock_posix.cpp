#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <qel_sync/platform/file_lock.hpp>
#include <qel_sync/platform/unique_fd.hpp>

#include "file_lock_release.hpp"
#include "file_lock_wait.hpp"

namespace qel {

namespace {

std::error_code errno_code(int error_number) {
    return {error_number, std::system_category()};
}

// O_CLOEXEC: flock belongs to the open file description, which every
// program we start would otherwise share; a git left running after we die
// would keep the lock held. O_NOFOLLOW: the lock file is ours and never a
// link; following one would let whoever can write the git directory have us
// create a file wherever we may write. O_NONBLOCK: only so that a FIFO of
// that name cannot hold up the open forever; it has no effect on a regular
// file or on flock. Reading is all flock needs, so a clone shared by several
// accounts (mode 0644, less the umask) locks for each of them.
Result<UniqueFd, std::error_code> open_lock_file(const std::filesystem::path& path) {
    for (;;) {
        UniqueFd fd(
            ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
        if (fd) {
            return fd;
        }
        if (errno != EINTR) {
            return unexpected(errno_code(errno));
        }
    }
}

}  // namespace

namespace detail {

// Closing the descriptor releases the lock: no other descriptor shares its
// open file description, since none was duplicated or inherited.
void release_file_lock(std::intptr_t handle) {
    UniqueFd(static_cast<int>(handle)).reset();
}

}  // namespace detail

Result<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& path,
                                                    std::chrono::milliseconds wait) {
    auto fd = open_lock_file(path);
    if (!fd) {
        return unexpected(fd.error());
    }
    detail::LockWait pause(wait);
    for (;;) {
        if (::flock(fd->get(), LOCK_EX | LOCK_NB) == 0) {
            return FileLock(fd->release());
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            return unexpected(errno_code(errno));
        }
        if (!pause.sleep()) {
            return unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
    }
}

}  // namespace qel
