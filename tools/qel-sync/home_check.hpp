#pragma once

// The home directory, checked before the tool does anything: a QEL_HOME
// that names a file would make every save fail quietly, and the tool would
// report success while recording nothing.

#include <filesystem>
#include <string>

#include <qel_sync/result.hpp>

namespace qel::cli {

// home_dir() when it is a directory; else the message to print. Throws
// FatalError as home_dir() does.
Result<std::filesystem::path, std::string> usable_home_dir();

}  // namespace qel::cli
