#include "file_read_buffer.hpp"

#include <algorithm>

namespace qel::detail {

std::size_t initial_read_size(std::uint64_t reported_size, std::size_t max_size) {
    // The reported size is a hint only: the file may change while it is
    // read, so one byte more shows whether it grew. A file that claims more
    // than the limit gets no more than the limit allows.
    const std::uint64_t wanted = reported_size > 0 ? reported_size + 1 : 4096;
    const std::uint64_t bound = max_size < std::numeric_limits<std::size_t>::max()
                                    ? static_cast<std::uint64_t>(max_size) + 1
                                    : std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::size_t>(std::min(wanted, bound));
}

std::size_t grown_read_size(std::size_t current, std::size_t max_size) {
    const std::size_t bound =
        max_size < std::numeric_limits<std::size_t>::max() ? max_size + 1 : max_size;
    return current > bound / 2 ? bound : current * 2;
}

}  // namespace qel::detail
