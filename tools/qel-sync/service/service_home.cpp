#include "service/service_home.hpp"

#include <system_error>

#include "command_line/arguments.hpp"
#include "rounds/process_environment.hpp"
#include "service/unit_name.hpp"

namespace qel::cli {

namespace fs = std::filesystem;

std::optional<fs::path> nonempty_variable(const char* name) {
    const std::optional<std::string> value = environment_value(name);
    if (!value || value->empty()) {
        return std::nullopt;
    }
    return path_from_argument(*value);
}

namespace {

fs::path absolute_simple(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) {
        absolute = path;
    }
    absolute = absolute.lexically_normal();
    // "/home/me/notes/" and "/home/me/notes" are one working copy.
    if (!absolute.has_filename() && absolute.has_parent_path() &&
        absolute != absolute.root_path()) {
        absolute = absolute.parent_path();
    }
    return absolute;
}

}  // namespace

std::string service_path_text(const fs::path& worktree) {
    return generic_path_text(absolute_simple(worktree));
}

std::optional<fs::path> service_home_path(const fs::path& worktree) {
    const std::optional<fs::path> root = service_state_root();
    if (!root) {
        return std::nullopt;
    }
    return *root /
           path_from_argument(service_home_name(escaped_unit_path(service_path_text(worktree))));
}

}  // namespace qel::cli
