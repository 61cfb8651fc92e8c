#include "record_note.hpp"

#include <qel_sync/tamber/home_dir.hpp>

#include "settings_file.hpp"

namespace qel::cli {

std::optional<std::string> unrecorded_failure_note(const std::filesystem::path& home) {
    // A file the store cannot read it cannot replace either: its save goes
    // through the same path.
    const SettingsFile file = read_settings_file(home / "settings.json");
    if (file.kind != SettingsFile::Kind::Unreadable) {
        return std::nullopt;
    }
    return "the failure was not recorded, as the settings file cannot be read (" + file.problem +
           ")";
}

}  // namespace qel::cli
