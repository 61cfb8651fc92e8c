#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

#include <qel_sync/result.hpp>

namespace qel {

struct FileReadError {
    bool not_found = false;  // no file of that name: the one failure that is no damage
    std::error_code code;
};

// The whole content of a file, following symbolic links. A directory, a
// FIFO, a device (anything but a regular file, found without waiting for a
// FIFO's writer), a file without read permission or a failed read is an
// error with
// `not_found` false; so is a file that holds more than `max_size` bytes
// (std::errc::file_too_large), however it grew while it was read. Memory
// stays bounded by `max_size` whatever size the file claims.
Result<std::string, FileReadError> read_whole_file(
    const std::filesystem::path& path,
    std::size_t max_size = std::numeric_limits<std::size_t>::max());

}  // namespace qel
