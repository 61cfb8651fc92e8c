#include <string>

#include "tamber/home_fallback.hpp"
#include "tamber/settings_store.hpp"

namespace qel::tamber {

std::filesystem::path fallback_home_dir(EnvStatus userprofile) {
    throw FatalError("LOCALAPPDATA or USERPROFILE must be set on Windows: " +
                     std::string(env_status_cause(userprofile)));
}

}  // namespace qel::tamber
