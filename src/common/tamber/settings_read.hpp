#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include <qel_sync/platform/file_read.hpp>
#include <qel_sync/result.hpp>

namespace qel::tamber {

// The largest settings file the store reads: far beyond any real one (a few
// KiB), small enough that a read never takes more memory than this. A
// larger file counts as unreadable.
inline constexpr std::size_t max_settings_file_size = std::size_t{64} << 20;

// The whole settings file, at most max_settings_file_size bytes; a FIFO or
// a device is refused without waiting on it. Where a save can leave the old
// file set aside under another name (Windows), a missing file is first put
// back from there, and copies that no save needs any more are removed.
Result<std::string, FileReadError> read_settings_file(const std::filesystem::path& path);

}  // namespace qel::tamber
