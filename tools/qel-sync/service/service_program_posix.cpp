#include <unistd.h>

#include <system_error>

#include "rounds/process_environment.hpp"
#include "service/service_manager.hpp"

namespace qel::cli {

namespace fs = std::filesystem;

std::optional<fs::path> own_program() {
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) {
        return std::nullopt;
    }
    return path;
}

std::optional<fs::path> program_on_path(const std::string& name) {
    const std::optional<std::string> path = environment_value("PATH");
    if (!path) {
        return std::nullopt;
    }
    std::size_t at = 0;
    while (at <= path->size()) {
        const std::size_t colon = std::min(path->find(':', at), path->size());
        const fs::path dir = path->substr(at, colon - at);
        at = colon + 1;
        if (!dir.is_absolute()) {
            continue;  // never the current directory's program by accident
        }
        const fs::path candidate = dir / name;
        std::error_code error;
        if (fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace qel::cli
