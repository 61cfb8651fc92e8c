/*
 * Closes an owned handle once: a move empties its source through release(), and reset() closes the
 * old handle before storing the new one. The free functions turn Win32 error codes into
 * std::error_code.
 */
#pragma once

// Sole ownership of a Win32 kernel handle. Both NULL and INVALID_HANDLE_VALUE
// mean "none", since Win32 functions return one or the other on failure.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <system_error>
#include <utility>

namespace qel {

class UniqueHandle {
  public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        // On a self-move, release() would empty this object before reset() ran, and the handle
        // would leak.
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    explicit operator bool() const { return valid(); }

    // The caller must close the returned handle.
    HANDLE release() { return std::exchange(handle_, nullptr); }
    void reset(HANDLE handle = nullptr) {
        if (valid()) {
            CloseHandle(handle_);
        }
        handle_ = handle;
    }

  private:
    HANDLE handle_ = nullptr;
};

inline std::error_code win32_error(DWORD code) {
    return {static_cast<int>(code), std::system_category()};
}

// Call it straight after the failure, since another Win32 call may replace the thread's last
// error.
inline std::error_code last_win32_error() {
    return win32_error(GetLastError());
}

}  // namespace qel
