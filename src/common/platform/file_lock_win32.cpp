#include <windows.h>

#include <utility>

#include <qel_sync/platform/error_code_win32.hpp>
#include <qel_sync/platform/file_lock.hpp>
#include <qel_sync/platform/long_path_win32.hpp>
#include <qel_sync/platform/unique_handle_win32.hpp>

#include "file_lock_release.hpp"
#include "file_lock_wait.hpp"

namespace qel {

namespace {

HANDLE to_handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// Sharing read, write and delete: the lock is the byte range, not the
// sharing mode, so other programs that open the file (a backup, a virus
// scanner, `git clean`) neither block us nor are blocked. No security
// attributes: the handle is not inherited, so a child of ours cannot keep
// the lock held after we are gone.
UniqueHandle open_lock_file(const std::filesystem::path& path) {
    return UniqueHandle(CreateFileW(win32_file_path(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The whole possible range, beyond the end of the (empty) file as Windows
// allows, so that every holder asks for the same bytes.
bool try_lock(HANDLE file) {
    OVERLAPPED at_start{};
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                      MAXDWORD, &at_start) != 0;
}

}  // namespace

namespace detail {

// The system releases the locks of a closed handle on its own, but only "as
// resources allow"; unlocking first frees the lock for the next holder at
// once.
void release_file_lock(std::intptr_t handle) {
    UniqueHandle file(to_handle(handle));
    if (file) {
        OVERLAPPED at_start{};
        UnlockFileEx(file.get(), 0, MAXDWORD, MAXDWORD, &at_start);
    }
}

}  // namespace detail

Result<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& path,
                                                    std::chrono::milliseconds wait) {
    UniqueHandle file = open_lock_file(path);
    if (!file) {
        return unexpected(last_win32_error());
    }
    // A holder that was killed may still show as busy for a moment, until
    // the system gets round to releasing its locks: the wait covers that too.
    detail::LockWait pause(wait);
    for (;;) {
        if (try_lock(file.get())) {
            return FileLock(reinterpret_cast<std::intptr_t>(file.release()));
        }
        const DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION) {
            return unexpected(win32_error(error));
        }
        if (!pause.sleep()) {
            return unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
    }
}

}  // namespace qel
