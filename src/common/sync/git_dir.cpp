#include "git_dir.hpp"

#include <cstddef>
#include <string>
#include <system_error>

#include <qel_sync/platform/file_read.hpp>
#include <qel_sync/text/utf8.hpp>

namespace qel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGitdirPrefix = "gitdir:";
// git refuses a larger ".git" file as "too large to be a .git file"; reading
// one whole would cost its full size in time and memory on every pull.
constexpr std::size_t kMaxGitFileSize = std::size_t{1} << 20;
// A "commondir" file holds one path.
constexpr std::size_t kMaxCommondirSize = std::size_t{64} << 10;

bool is_file_entry(const fs::path& path) {
    std::error_code ec;
    return !holds_nul(path) && fs::is_regular_file(path, ec);
}

bool is_directory_entry(const fs::path& path) {
    std::error_code ec;
    return !holds_nul(path) && fs::is_directory(path, ec);
}

// A path written in a file of the git directory: relative ones are relative
// to the file's directory. Any other path is taken as it stands: on Windows
// one that starts with a separator lies on the current drive, and joining
// would move it to the file's drive.
fs::path resolve_against(const fs::path& base, std::string_view text) {
    const fs::path named = path_from_utf8(text);
    const bool relative = !named.has_root_name() && !named.has_root_directory();
    return relative ? base / named : named;
}

// git's own test: HEAD there, and objects and refs in the common directory.
bool is_git_directory(const fs::path& dir) {
    if (!is_file_entry(dir / "HEAD")) {
        return false;
    }
    const fs::path common = git_dirs_from(dir).common_dir;
    return is_directory_entry(common / "objects") && is_directory_entry(common / "refs");
}

}  // namespace

bool holds_nul(const fs::path& path) {
    return path.native().find(fs::path::value_type{}) != fs::path::string_type::npos;
}

bool entry_exists(const fs::path& path) {
    if (holds_nul(path)) {
        return false;
    }
    std::error_code ec;
    return fs::exists(path, ec);
}

fs::path path_from_utf8(std::string_view text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::vector<fs::path> gitdir_file_targets(const fs::path& dot_git) {
    std::vector<fs::path> targets;
    if (!is_file_entry(dot_git)) {
        return targets;
    }
    const auto content = read_whole_file(dot_git, kMaxGitFileSize);
    if (!content || !is_valid_utf8(*content)) {
        return targets;
    }
    std::string_view rest = *content;
    while (!rest.empty()) {
        const auto line_end = rest.find('\n');
        std::string_view line = rest.substr(0, line_end);
        rest = line_end == std::string_view::npos ? std::string_view{} : rest.substr(line_end + 1);
        // A carriage return before the line feed is part of the line end;
        // trimming removes it together with other white space.
        line = trim_white_space(line);
        if (!line.starts_with(kGitdirPrefix)) {
            continue;
        }
        const std::string_view target = trim_white_space(line.substr(kGitdirPrefix.size()));
        // An empty path would name the working copy itself, not a git
        // directory.
        if (target.empty() || target.find('\0') != std::string_view::npos) {
            continue;
        }
        targets.push_back(resolve_against(dot_git.parent_path(), target));
    }
    return targets;
}

GitDirs git_dirs_from(const fs::path& git_dir) {
    GitDirs dirs{git_dir, git_dir};
    // A linked worktree's git directory names the shared one in "commondir".
    const auto commondir = read_whole_file(git_dir / "commondir", kMaxCommondirSize);
    if (commondir && is_valid_utf8(*commondir)) {
        const std::string_view named = trim_white_space(*commondir);
        if (!named.empty() && named.find('\0') == std::string_view::npos) {
            dirs.common_dir = resolve_against(git_dir, named);
        }
    }
    return dirs;
}

RepositoryPlace locate_repository(const fs::path& worktree) {
    if (worktree.empty() || holds_nul(worktree)) {
        return {};
    }
    // git goes to the directory first, so ".." is taken after symbolic
    // links are followed, as canonical does.
    std::error_code ec;
    fs::path dir = fs::canonical(worktree, ec);
    if (ec) {
        return {};
    }
    while (true) {
        const fs::path dot_git = dir / ".git";
        const fs::file_status status = fs::status(dot_git, ec);
        if (fs::is_directory(status)) {
            if (!is_git_directory(dot_git)) {
                return {};
            }
            return {RepositoryPlace::Kind::WorkingCopy, git_dirs_from(dot_git), dir};
        }
        if (fs::is_regular_file(status)) {
            for (const fs::path& target : gitdir_file_targets(dot_git)) {
                if (is_git_directory(target)) {
                    return {RepositoryPlace::Kind::WorkingCopy, git_dirs_from(target), dir};
                }
            }
            return {};
        }
        if (fs::exists(status) || (ec && ec != std::errc::no_such_file_or_directory)) {
            return {};
        }
        if (is_git_directory(dir)) {
            return {RepositoryPlace::Kind::Bare, git_dirs_from(dir), {}};
        }
        const fs::path parent = dir.parent_path();
        if (parent == dir) {
            return {};
        }
        dir = parent;
    }
}

}  // namespace qel
