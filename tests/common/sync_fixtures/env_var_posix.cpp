/*
 * Reads and changes the process environment through the C library, where native values are plain
 * bytes.
 */
#include <cerrno>
#include <cstdlib>

#include "sync_fixtures/env_var.hpp"

namespace qel::testing {

std::optional<NativeString> get_env_native(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    // Copied at once, since a later setenv or unsetenv may invalidate the pointer.
    return NativeString(value);
}

std::error_code set_env_native(const std::string& name, const NativeString& value) {
    // The 1 makes setenv replace an existing value.
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
        return {errno, std::generic_category()};
    }
    return {};
}

std::error_code unset_env(const std::string& name) {
    if (::unsetenv(name.c_str()) != 0) {
        return {errno, std::generic_category()};
    }
    return {};
}

}  // namespace qel::testing
