#include "output_read_posix.hpp"

#include <unistd.h>

#include <cerrno>
#include <span>
#include <string_view>

namespace qel {

ssize_t read_into(OutputBuffer& buffer, int fd, const std::function<void(std::string_view)>* echo) {
    if (buffer.is_small()) {
        char scratch[64 * 1024];
        const ssize_t n = ::read(fd, scratch, sizeof scratch);
        if (n > 0) {
            const std::string_view bytes(scratch, static_cast<std::size_t>(n));
            buffer.append(bytes);
            if (echo != nullptr) {
                (*echo)(bytes);
            }
        }
        return n;
    }
    const std::span<char> space = buffer.free_space();
    if (space.empty()) {
        errno = ENOMEM;
        return -1;
    }
    const ssize_t n = ::read(fd, space.data(), space.size());
    if (n > 0) {
        buffer.commit(static_cast<std::size_t>(n));
        if (echo != nullptr) {
            (*echo)(std::string_view(space.data(), static_cast<std::size_t>(n)));
        }
    }
    return n;
}

ssize_t read_and_drop(int fd) {
    char scratch[64 * 1024];
    return ::read(fd, scratch, sizeof scratch);
}

}  // namespace qel
