#pragma once

// UniqueFd: sole ownership of a POSIX file descriptor, closed on every way
// out (POSIX only; the package for Windows does not install it).
//
// Calling sequence:
//
//     qel::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
//     if (!fd) { /* errno says why */ }
//     ... ::read(fd.get(), ...) ...
//     if (fd.close() != 0) { /* the close itself failed: errno */ }
//     // otherwise closed when `fd` is destroyed or reset
//
// Failures: the owner itself never fails. The destructor and reset() drop
// close()'s result; close() returns it (0, or -1 with errno) for a caller
// for whom a failed close means a failed write.
//
// Threads: a UniqueFd is a plain owner that one thread at a time may use,
// move or destroy; the descriptor may be used from any thread meanwhile.

#include <unistd.h>

#include <utility>

namespace qel {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

    int release() { return std::exchange(fd_, -1); }

    // close() is not retried after EINTR: on Linux the descriptor is gone
    // either way, and a retry could close one that another thread just got.
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

    // Closes now and reports close()'s own result (0, or -1 with errno),
    // which for a written file can be the first sign of a failed write.
    int close() { return ::close(release()); }

  private:
    int fd_ = -1;
};

}  // namespace qel
