#pragma once

// What a failed pull's line and report take from the record the library
// has just written: its retry time, and a note when the failure could not
// be recorded (the store never fails a pull over its file: a settings file
// that cannot be written only loses the record, so without a word the user
// would believe the failure counted and the retry time was set). One read
// of the file for both: a watch does this every failed round.

#include <filesystem>
#include <optional>
#include <string>

namespace qel::cli {

struct RecordedFailure {
    // The retry time the record holds; nothing when it holds none, or the
    // file holds no record the store would read.
    std::optional<std::string> next_retry;
    // "the failure was not recorded: ..." when the settings file in the
    // home cannot be read (a directory, no permission); nothing when it can,
    // or when there is none yet.
    std::optional<std::string> unrecorded_note;
};

// Reads the settings file in `home` (the home the pull recorded into,
// --home included) once; creates nothing.
RecordedFailure recorded_failure(const std::filesystem::path& home);

}  // namespace qel::cli
