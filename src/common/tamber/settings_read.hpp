#pragma once

#include <filesystem>
#include <string>

#include <qel_sync/platform/file_read.hpp>
#include <qel_sync/result.hpp>

namespace qel::tamber {

// The whole settings file. Where a save can leave the old file set aside
// under another name (Windows), a missing file is first put back from there.
Result<std::string, FileReadError> read_settings_file(const std::filesystem::path& path);

}  // namespace qel::tamber
