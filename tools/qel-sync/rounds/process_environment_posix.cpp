#include <cstdlib>
#include <cstring>

#include "rounds/process_environment.hpp"

extern char** environ;

namespace qel::cli {

std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

std::map<std::string, std::string> whole_environment() {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals != nullptr && equals != *entry) {
            // getenv finds the first of a name that is set twice.
            variables.emplace(std::string(*entry, static_cast<std::size_t>(equals - *entry)),
                              std::string(equals + 1));
        }
    }
    return variables;
}

}  // namespace qel::cli
