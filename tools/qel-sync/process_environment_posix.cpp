#include <cstdlib>

#include "process_environment.hpp"

namespace qel::cli {

std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

void set_environment_value(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
}

void unset_environment_value(const char* name) {
    ::unsetenv(name);
}

}  // namespace qel::cli
