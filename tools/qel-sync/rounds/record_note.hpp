#pragma once

// The note a failed round's line ends with when the library could not
// record the failure (PullReport::recorded is false after a run that was
// not refused): the store never fails a pull over its file, so without a
// word the user would believe the failure counted and the retry time was
// set. A recorded failure needs no look at the file: the report says what
// was written.

#include <filesystem>
#include <string>
#include <system_error>

namespace qel::cli {

// "the failure was not recorded, as the settings file cannot be read
// (<why>)" when the settings file in `home` (the home the pull recorded
// into, --home included) is there but cannot be read (a directory, no
// permission), which the store will not replace; otherwise "the failure
// was not recorded, as the settings file cannot be written (<the save's
// error>)". Reads the file only to tell which; creates nothing.
std::string unrecorded_note(const std::filesystem::path& home, const std::error_code& save_error);

}  // namespace qel::cli
