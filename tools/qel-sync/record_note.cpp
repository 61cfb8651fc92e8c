#include "record_note.hpp"

#include <qel_sync/tamber/home_dir.hpp>

#include "settings_file.hpp"

namespace qel::cli {

std::optional<std::string> unrecorded_failure_note(const std::filesystem::path& home) {
    // A file the store cannot read it cannot replace either: its save goes
    // through the same path.
    // Only the bytes: a failed round parses the file once, for its retry time.
    const std::optional<std::string> problem = settings_file_unreadable(home / "settings.json");
    if (!problem) {
        return std::nullopt;
    }
    return "the failure was not recorded, as the settings file cannot be read (" + *problem +
           ")";
}

}  // namespace qel::cli
