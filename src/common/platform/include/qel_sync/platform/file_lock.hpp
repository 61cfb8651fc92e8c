#pragma once

// FileLock: an exclusive lock on a file, owned by one object.
//
// The lock is the operating system's (flock on POSIX, LockFileEx on
// Windows), taken on an open handle of its own, so two FileLocks on one file
// exclude each other whether they live in one process or in two, and the
// system releases the lock when its holder dies, however it dies. The file is
// created when missing and is never removed: removing it would let a second
// holder lock a new file while the first still holds the old one.
//
// Calling sequence:
//
//     auto lock = qel::FileLock::acquire(git_dir / "qel-sync.lock",
//                                        std::chrono::seconds(5));
//     if (!lock) { /* busy or I/O error: lock.error() */ }
//     ...  // held until `*lock` is destroyed
//
// The wait is spent trying again after short pauses (neither system call can
// wait with a time limit); a wait of zero tries once.
//
// Failures: std::errc::resource_unavailable_try_again when another holder
// kept the lock for the whole wait; the system's error code, at once, when
// the file cannot be created or opened (a missing directory, say; on POSIX
// also a symbolic link in the file's place, which is never followed), or
// locking fails for another reason.
//
// Threads: acquire may be called from any thread; a FileLock is a plain
// owner that one thread at a time may move or destroy.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include <qel_sync/result.hpp>

namespace qel {

class FileLock {
  public:
    static Result<FileLock, std::error_code> acquire(const std::filesystem::path& path,
                                                     std::chrono::milliseconds wait);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

  private:
    // The platform's descriptor or handle, converted; kNone when moved from.
    static constexpr std::intptr_t kNone = -1;
    explicit FileLock(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = kNone;
};

}  // namespace qel
