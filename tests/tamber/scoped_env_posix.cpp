/*
 * Reads and changes the environment through the C library, where the native form is simply the
 * value's bytes.
 */
#include <cstdlib>
#include <stdexcept>

#include "scoped_env.hpp"

namespace qel::test {

std::optional<std::string> native_env_get(const char* name) {
    const char* value = std::getenv(name);
    // Null means absent, while an empty variable gives an empty string; restoring depends on the
    // difference.
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

void native_env_set(const char* name, const std::optional<std::string>& native_value) {
    const int result = native_value ? ::setenv(name, native_value->c_str(), 1) : ::unsetenv(name);
    if (result != 0) {
        throw std::runtime_error(std::string("cannot change environment variable ") + name);
    }
}

std::string native_env_from_utf8(std::string_view utf8_value) {
    return std::string(utf8_value);
}

std::string native_env_not_unicode() {
    // The bytes FF and FE occur in no UTF-8 sequence.
    return "/tmp/\xff\xfe-not-utf8";
}

}  // namespace qel::test
