#include "settings_read.hpp"

#include "set_aside_win32.hpp"

namespace qel::tamber {

Result<std::string, FileReadError> read_settings_file(const std::filesystem::path& path) {
    auto content = read_whole_file(path);
    // A save that set the old file aside and then stopped (a crash between
    // two renames) left it under another name: put it back first.
    if (!content && content.error().not_found && restore_aside_copy(path)) {
        content = read_whole_file(path);
    }
    return content;
}

}  // namespace qel::tamber
