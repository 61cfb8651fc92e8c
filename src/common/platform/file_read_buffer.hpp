#pragma once

// Sizing of the buffer a whole-file read fills, shared by the platforms'
// readers so that both bound their memory by the caller's limit.

#include <cstddef>
#include <cstdint>
#include <limits>

namespace qel::detail {

// The first size of the buffer for a file that reports `reported_size`
// bytes: one more than that (to see whether it grew), but never more than
// one byte past `max_size`.
std::size_t initial_read_size(std::uint64_t reported_size, std::size_t max_size);

// The next size once `current` bytes are filled: double, capped at one byte
// past `max_size`.
std::size_t grown_read_size(std::size_t current, std::size_t max_size);

}  // namespace qel::detail
