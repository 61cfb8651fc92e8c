/*
 * Reads a file into one growing string until read() reports the end, turning a failed system call
 * into a FileReadError that carries its errno.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.hpp"
#include "tamber/file_read.hpp"

namespace qel::tamber {

namespace {

Unexpected<FileReadError> read_failure(int error_number) {
    return unexpected(FileReadError{error_number == ENOENT,
                                    std::error_code(error_number, std::system_category())});
}

}  // namespace

Result<std::string, FileReadError> read_whole_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return read_failure(errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return read_failure(errno);
    }
    // open() with O_RDONLY succeeds on a directory, so it has to be turned away here.
    if (S_ISDIR(info.st_mode)) {
        return read_failure(EISDIR);
    }
    // The extra byte leaves room to see the end: a 100-byte file gets 101, one read fills 100 and
    // the next returns 0 without the buffer doubling.
    std::string content;
    // The size is a hint only: the file may change while it is read.
    content.resize(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : 4096);
    std::size_t filled = 0;
    for (;;) {
        // A read into no room would return 0 and pass for the end of the file.
        if (filled == content.size()) {
            content.resize(content.size() * 2);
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

}  // namespace qel::tamber
