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
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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
    std::string content;
    content.resize(detail::initial_read_size(
        info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0, max_size));
    std::size_t filled = 0;
    for (;;) {
        if (filled > max_size) {
            return unexpected(
                FileReadError{false, std::make_error_code(std::errc::file_too_large)});
        }
        if (filled == content.size()) {
            content.resize(detail::grown_read_size(content.size(), max_size));
        }
        const ssize_t count = ::read(fd.get(), content.data() + filled, content.size() - filled);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return read_failure(errno);
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    content.resize(filled);
    return content;
}

}  // namespace qel
