#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <qel_sync/result.hpp>

namespace qel::tamber {

// "YYYYMMDDTHHMMSSZ" in UTC, whole seconds.
std::string compact_utc_stamp(std::chrono::system_clock::time_point time);

// Keeps `content`, the bytes of a settings file that is about to be
// replaced, beside it as "<file name>.corrupt-<stamp>", or with "-1", "-2",
// ... appended when that name is taken, readable by no one who cannot read
// `settings_file` itself. Never overwrites anything, and never writes a
// second copy of bytes that an earlier backup holds. Returns the path
// written, or that of the earlier backup.
Result<std::filesystem::path, std::error_code> keep_backup(
    const std::filesystem::path& settings_file, std::string_view content,
    std::chrono::system_clock::time_point now);

}  // namespace qel::tamber
