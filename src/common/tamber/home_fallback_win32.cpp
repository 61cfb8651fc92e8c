/*
 * Ends every call by throwing FatalError, its message closing with the cause found for
 * USERPROFILE.
 */
#include <string>

#include <qel_sync/tamber/settings_error.hpp>

#include "home_fallback.hpp"

namespace qel::tamber {

std::filesystem::path fallback_home_dir(EnvStatus userprofile) {
    throw FatalError("LOCALAPPDATA or USERPROFILE must be set on Windows: " +
                     std::string(env_status_cause(userprofile)));
}

}  // namespace qel::tamber
