#pragma once

// The home directory, checked before the tool does anything: a QEL_HOME
// that names a file would make every save fail quietly, and the tool would
// report success while recording nothing.

#include <filesystem>
#include <optional>
#include <string>

#include <qel_sync/result.hpp>

namespace qel::cli {

// The home directory of this run: `chosen` (--home, UTF-8), made when
// nothing of that name exists, or else home_dir(); the message to print
// when it is not a directory. Throws FatalError as home_dir() does. The
// tool hands the result to everything that reads or writes the record; it
// never sets QEL_HOME.
Result<std::filesystem::path, std::string> usable_home_dir(
    const std::optional<std::string>& chosen);

}  // namespace qel::cli
