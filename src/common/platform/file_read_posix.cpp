#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <qel_sync/platform/file_read.hpp>
#include <qel_sync/platform/unique_fd.hpp>

#include "file_read_buffer.hpp"

namespace qel {

namespace {

Unexpected<FileReadError> read_failure(int error_number) {
    return unexpected(FileReadError{error_number == ENOENT,
                                    std::error_code(error_number, std::system_category())});
}

}  // namespace

Result<std::string, FileReadError> read_whole_file(const std::filesystem::path& path,
                                                   std::size_t max_size) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer that may
    // never come; on a regular file it changes nothing.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        return read_failure(errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return read_failure(errno);
    }
    if (S_ISDIR(info.st_mode)) {
        return read_failure(EISDIR);
    }
    // A FIFO, a socket or a device has no whole content to read: one never
    // ends (/dev/zero), another waits for a writer.
    if (!S_ISREG(info.st_mode)) {
        return read_failure(EINVAL);
    }
    const auto reported = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    return detail::read_to_end(
        reported, max_size,
        [&fd](char* into, std::size_t room) -> Result<std::size_t, FileReadError> {
            for (;;) {
                const ssize_t count = ::read(fd.get(), into, room);
                if (count >= 0) {
                    return static_cast<std::size_t>(count);
                }
                if (errno != EINTR) {
                    return read_failure(errno);
                }
            }
        });
}

}  // namespace qel
