#include "rounds/record_note.hpp"

#include <qel_sync/tamber/settings_store.hpp>

#include "rounds/settings_file.hpp"

namespace qel::cli {

std::string unrecorded_note(const std::filesystem::path& home, const std::error_code& save_error) {
    // A file the store cannot read it will not replace either; that read
    // says why in the words `status` uses, which the save's error code
    // cannot.
    const SettingsFile file = read_settings_file(settings_path_in(home));
    if (file.kind == SettingsFile::Kind::Unreadable) {
        return "the failure was not recorded, as the settings file cannot be read (" +
               file.problem + ")";
    }
    return "the failure was not recorded, as the settings file cannot be written (" +
           save_error.message() + ")";
}

}  // namespace qel::cli
