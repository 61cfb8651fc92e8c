#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "result.hpp"

namespace qel::tamber {

struct FileReadError {
    bool not_found = false;  // no file of that name: the one failure that is no damage
    std::error_code code;
};

// The whole content of a file, following symbolic links. A directory, a
// file without read permission or a failed read is an error with
// `not_found` false.
Result<std::string, FileReadError> read_whole_file(const std::filesystem::path& path);

}  // namespace qel::tamber
