/*
 * Looks the variable up with getenv and copies its bytes, so the result does not depend on later
 * changes to the environment.
 */
#include <cstdlib>

#include <qel_sync/text/utf8.hpp>

#include "environment.hpp"

namespace qel::tamber {

EnvVar read_env_var(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return {};
    }
    std::string_view bytes(value);
    if (!is_valid_utf8(bytes)) {
        return EnvVar{EnvStatus::NotUnicode, {}};
    }
    return EnvVar{EnvStatus::Set, std::string(bytes)};
}

}  // namespace qel::tamber
