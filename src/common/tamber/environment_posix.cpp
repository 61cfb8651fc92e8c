#include <cstdlib>

#include "tamber/environment.hpp"
#include "tamber/utf8.hpp"

namespace qel::tamber {

EnvVar read_env_var(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return {};
    }
    std::string_view bytes(value);
    if (!utf8_is_well_formed(bytes)) {
        return EnvVar{EnvStatus::NotUnicode, {}};
    }
    return EnvVar{EnvStatus::Set, std::string(bytes)};
}

}  // namespace qel::tamber
