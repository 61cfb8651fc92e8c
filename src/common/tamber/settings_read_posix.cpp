#include "settings_read.hpp"

namespace qel::tamber {

// A save here replaces the file in one rename and never sets it aside.
Result<std::string, FileReadError> read_settings_file(const std::filesystem::path& path) {
    return read_whole_file(path, max_settings_file_size);
}

}  // namespace qel::tamber
