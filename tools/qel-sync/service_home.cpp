#include "service_home.hpp"

#include <system_error>

#include <qel_sync/tamber/home_dir.hpp>

#include "arguments.hpp"
#include "process_environment.hpp"
#include "unit_name.hpp"
#include "watch_presence.hpp"
#include "working_copy_note.hpp"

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
    return *root / path_from_argument(escaped_unit_path(service_path_text(worktree)));
}

std::optional<fs::path> service_home_for(const fs::path& worktree) {
    fs::path at = absolute_simple(worktree);
    while (true) {
        if (const std::optional<fs::path> home = service_home_path(at)) {
            std::error_code error;
            if (fs::is_directory(*home, error)) {
                return home;
            }
        }
        if (!at.has_relative_path()) {
            return std::nullopt;
        }
        at = at.parent_path();
    }
}

std::optional<std::string> home_for_working_copy(const std::optional<std::string>& chosen,
                                                 const std::optional<std::string>& directory) {
    if (chosen || nonempty_variable("QEL_HOME")) {
        return chosen;
    }
    std::error_code error;
    const fs::path worktree =
        directory ? path_from_argument(*directory) : fs::current_path(error);
    if (error) {
        return std::nullopt;
    }
    const std::optional<fs::path> service = service_home_for(worktree);
    if (!service) {
        return std::nullopt;
    }
    // A watch of the default home that runs for this very working copy is
    // the one meant.
    const fs::path default_home = default_home_dir();
    const std::optional<std::string> noted = remembered_working_copy(default_home);
    if (running_watch(default_home) && noted &&
        service_path_text(path_from_argument(*noted)) == service_path_text(worktree)) {
        return std::nullopt;
    }
    return path_as_text(*service);
}

}  // namespace qel::cli
