#include "rounds/record_note.hpp"

#include <qel_sync/tamber/settings_store.hpp>

#include "rounds/settings_file.hpp"

namespace qel::cli {

RecordedFailure recorded_failure(const std::filesystem::path& home) {
    const SettingsFile file = read_settings_file(settings_path_in(home));
    RecordedFailure recorded;
    recorded.next_retry = file.next_retry_after_ts;
    // A file the store cannot read it cannot replace either: its save goes
    // through the same path.
    if (file.kind == SettingsFile::Kind::Unreadable) {
        recorded.unrecorded_note =
            "the failure was not recorded, as the settings file cannot be read (" + file.problem +
            ")";
    }
    return recorded;
}

}  // namespace qel::cli
