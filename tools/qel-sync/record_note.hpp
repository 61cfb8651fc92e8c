#pragma once

// What a failed pull's line adds when its failure could not be recorded:
// the store never fails a pull over its file (a settings file that cannot be
// written only loses the record), so without a word here the user would
// believe the failure counted and the retry time was set.

#include <filesystem>
#include <optional>
#include <string>

namespace qel::cli {

// "the failure was not recorded: ..." when the settings file in `home` (the
// home the pull recorded into, --home included) cannot be read (a
// directory, no permission); nothing when it can, or when there is none
// yet. Reads only; creates nothing.
std::optional<std::string> unrecorded_failure_note(const std::filesystem::path& home);

}  // namespace qel::cli
