#include "settings_read.hpp"

#include "set_aside_win32.hpp"

namespace qel::tamber {

Result<std::string, FileReadError> read_settings_file(const std::filesystem::path& path) {
    auto content = read_whole_file(path, max_settings_file_size);
    // A save that set the old file aside and then stopped (a crash between
    // two renames) left it under another name: put it back first.
    if (!content && content.error().not_found && restore_aside_copy(path)) {
        content = read_whole_file(path, max_settings_file_size);
    }
    // The file is there and whole: every copy set aside by a save that has
    // ended is older.
    if (content) {
        remove_stale_aside_copies(path);
    }
    return content;
}

}  // namespace qel::tamber
