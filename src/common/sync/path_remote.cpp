#include "path_remote.hpp"

#include <string>
#include <variant>

#include "git_dir.hpp"

namespace qel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotARepository = "does not appear to be a git repository";

// Windows' paths; a drive letter elsewhere is an ssh host's name.
bool paths_have_drive_letters() {
    return fs::path("C:\\").has_root_name();
}

bool starts_with_drive_letter(std::string_view url) {
    const auto letter = static_cast<unsigned char>(url.empty() ? '\0' : url[0]);
    return url.size() >= 3 &&
           ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) &&
           url[1] == ':' && (url[2] == '/' || url[2] == '\\');
}

// The remote a transfer names: its first argument after the command that is
// no option.
std::optional<std::string_view> remote_named(std::span<const GitArg> args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i].is_path()) {
            return std::nullopt;
        }
        const std::string_view arg = args[i].text();
        if (!arg.starts_with('-')) {
            return arg;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> local_path_of_remote(std::string_view url, const fs::path& base) {
    constexpr std::string_view kFileScheme = "file://";
    std::string_view named;
    if (url.starts_with(kFileScheme)) {
        named = url.substr(kFileScheme.size());
        // file:///C:/dir names C:/dir.
        if (paths_have_drive_letters() && named.size() > 1 && named[0] == '/' &&
            starts_with_drive_letter(named.substr(1))) {
            named.remove_prefix(1);
        }
    } else {
        const std::size_t colon = url.find(':');
        const std::size_t slash = url.find('/');
        const bool drive = paths_have_drive_letters() && starts_with_drive_letter(url);
        if (colon != std::string_view::npos && (slash == std::string_view::npos || slash > colon) &&
            !drive) {
            return std::nullopt;
        }
        named = url;
    }
    if (named.empty()) {
        return std::nullopt;
    }
    const fs::path path = path_from_utf8(named);
    return path.is_absolute() || path.has_root_directory() ? path : base / path;
}

GitResult explain_absent_path_remote(const GitRunner& git, std::span<const GitArg> transfer_args,
                                     GitResult result) {
    if (result) {
        return result;
    }
    const auto* nonzero = std::get_if<Nonzero>(&result.error());
    if (nonzero == nullptr || nonzero->stderr_text.find(kNotARepository) == std::string::npos) {
        return result;
    }
    const std::optional<std::string_view> remote = remote_named(transfer_args);
    if (!remote) {
        return result;
    }
    // get-url applies url.<base>.insteadOf as the transfer did.
    const GitResult url = git({"remote", "get-url", std::string(*remote)});
    if (!url) {
        return result;
    }
    const std::optional<fs::path> path = local_path_of_remote(*url, git.worktree());
    if (!path || entry_exists(*path)) {
        return result;
    }
    return unexpected(GitError{Nonzero{"fatal: " + std::string(*remote) + " is the path '" + *url +
                                       "', which is not there now: a drive or share that is "
                                       "not mounted, or a repository moved or deleted\n"}});
}

}  // namespace qel
