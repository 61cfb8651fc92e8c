#include <cstdlib>

#include "git/text.hpp"
#include "tamber/environment.hpp"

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
