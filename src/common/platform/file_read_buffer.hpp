#pragma once

// The loop of a whole-file read, shared by the platforms' readers so that
// both bound their memory by the caller's limit and see a file that grows
// while it is read.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

#include <qel_sync/platform/file_read.hpp>
#include <qel_sync/result.hpp>

namespace qel::detail {

// The first size of the buffer for a file that reports `reported_size`
// bytes: one more than that (to see whether it grew), but never more than
// one byte past `max_size`.
std::size_t initial_read_size(std::uint64_t reported_size, std::size_t max_size);

// The next size once `current` bytes are filled: double, capped at one byte
// past `max_size`.
std::size_t grown_read_size(std::size_t current, std::size_t max_size);

// Fills a string through `read_some(char* into, std::size_t room)`, which
// returns Result<std::size_t, FileReadError>: the bytes read, 0 at the end.
template <class ReadSome>
Result<std::string, FileReadError> read_to_end(std::uint64_t reported_size, std::size_t max_size,
                                               ReadSome read_some) {
    std::string content;
    content.resize(initial_read_size(reported_size, max_size));
    std::size_t filled = 0;
    for (;;) {
        if (filled > max_size) {
            return unexpected(
                FileReadError{false, std::make_error_code(std::errc::file_too_large)});
        }
        if (filled == content.size()) {
            content.resize(grown_read_size(content.size(), max_size));
        }
        const Result<std::size_t, FileReadError> count =
            read_some(content.data() + filled, content.size() - filled);
        if (!count) {
            return unexpected(count.error());
        }
        if (*count == 0) {
            break;
        }
        filled += *count;
    }
    content.resize(filled);
    return content;
}

}  // namespace qel::detail
