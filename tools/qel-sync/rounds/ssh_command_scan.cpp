#include "rounds/ssh_command_scan.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "command_line/arguments.hpp"
#include "rounds/process_environment.hpp"
#include "rounds/system_git_config.hpp"

namespace qel::cli {

namespace {

namespace fs = std::filesystem;

// Larger than any hand-kept configuration; past it git is asked.
constexpr std::streamsize kLargestScanned = 1 << 20;

// True when the file may set core.sshCommand, or cannot be read.
bool may_name_ssh_command(const fs::path& file) {
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (status.type() == fs::file_type::not_found) {
        return false;
    }
    if (ec || status.type() != fs::file_type::regular) {
        return true;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return true;
    }
    std::string text(static_cast<std::size_t>(kLargestScanned) + 1, '\0');
    in.read(text.data(), kLargestScanned + 1);
    if (in.bad() || in.gcount() > kLargestScanned) {
        return true;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Section and key names are case-insensitive; "include" covers
    // [include] and [includeIf], which bring in files not looked at here.
    return text.find("sshcommand") != std::string::npos ||
           text.find("include") != std::string::npos;
}

bool is_set(const char* name) {
    return environment_value(name).has_value();
}

}  // namespace

SshCommandScan scan_for_ssh_command(const std::vector<fs::path>& files) {
    for (const fs::path& file : files) {
        if (may_name_ssh_command(file)) {
            return SshCommandScan::AskGit;
        }
    }
    return SshCommandScan::None;
}

std::optional<std::vector<fs::path>> git_config_files(const fs::path& directory) {
    // Configuration or a repository given through the environment is git's
    // to resolve.
    for (const char* name :
         {"GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GIT_CONFIG", "GIT_DIR", "GIT_COMMON_DIR"}) {
        if (is_set(name)) {
            return std::nullopt;
        }
    }
    std::vector<fs::path> files;
    if (!is_set("GIT_CONFIG_NOSYSTEM")) {
        if (const auto system = environment_value("GIT_CONFIG_SYSTEM")) {
            files.push_back(path_from_argument(*system));
        } else if (const auto fallback = default_system_git_config()) {
            files.push_back(*fallback);
        } else {
            return std::nullopt;
        }
    }
    if (const auto global = environment_value("GIT_CONFIG_GLOBAL")) {
        files.push_back(path_from_argument(*global));
    } else {
        const auto home = environment_value("HOME");
        if (!home || home->empty()) {
            return std::nullopt;
        }
        const auto xdg = environment_value("XDG_CONFIG_HOME");
        files.push_back(xdg && !xdg->empty()
                            ? path_from_argument(*xdg) / "git" / "config"
                            : path_from_argument(*home) / ".config" / "git" / "config");
        files.push_back(path_from_argument(*home) / ".gitconfig");
    }
    // Only a working copy whose ".git" is the git directory itself; a linked
    // worktree shares another directory's configuration.
    const fs::path git_dir = directory / ".git";
    std::error_code ec;
    if (!fs::is_directory(git_dir, ec)) {
        return std::nullopt;
    }
    files.push_back(git_dir / "config");
    files.push_back(git_dir / "config.worktree");
    return files;
}

}  // namespace qel::cli
