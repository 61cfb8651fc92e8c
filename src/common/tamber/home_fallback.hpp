#pragma once

#include <filesystem>

#include "environment.hpp"

namespace qel::tamber {

// The default home directory once neither LOCALAPPDATA nor USERPROFILE gives
// one; `userprofile` is how USERPROFILE was found. On Windows that is fatal;
// other platforms have their own per-user data directory. Throws FatalError
// when there is none.
std::filesystem::path fallback_home_dir(EnvStatus userprofile);

}  // namespace qel::tamber
