/*
 * Moves and ends a FileLock alike on each platform, leaving the release itself to
 * release_file_lock.
 */
#include <utility>

#include <qel_sync/platform/file_lock.hpp>

#include "file_lock_release.hpp"

namespace qel {

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    // A self-move would otherwise release the lock and keep its dead handle.
    if (this != &other) {
        detail::release_file_lock(handle_);
        handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
}

FileLock::~FileLock() {
    detail::release_file_lock(handle_);
}

}  // namespace qel
