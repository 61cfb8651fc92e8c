#include "environment_block.hpp"

namespace qel {

std::error_code check_environment_changes(std::span<const EnvironmentChange> changes) {
    for (const EnvironmentChange& change : changes) {
        const bool bad_name = change.name.empty() || change.name.find_first_of(std::string_view(
                                                         "=\0", 2)) != std::string::npos;
        const bool bad_value = change.value && change.value->find('\0') != std::string::npos;
        if (bad_name || bad_value) {
            return std::make_error_code(std::errc::invalid_argument);
        }
    }
    return {};
}

}  // namespace qel
