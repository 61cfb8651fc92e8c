#include <unistd.h>

#include <cerrno>

#include "caller_output.hpp"
#include "sigpipe_block_posix.hpp"

namespace qel {

bool write_to_caller_stream(bool to_error, std::string_view text) {
    const int fd = to_error ? STDERR_FILENO : STDOUT_FILENO;
    SigpipeBlock sigpipe_block;
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n > 0) {
            text.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0 && errno == EPIPE) {
                sigpipe_block.note_broken_pipe();
            }
            return false;
        }
    }
    return true;
}

}  // namespace qel
