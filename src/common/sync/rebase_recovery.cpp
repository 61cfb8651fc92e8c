#include "rebase_recovery.hpp"

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/platform/file_read.hpp>
#include <qel_sync/tamber/settings_store.hpp>
#include <qel_sync/text/utf8.hpp>

namespace qel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGitdirPrefix = "gitdir:";
constexpr Duration kAbortLimit = Duration::from_secs(5);
// git refuses a larger ".git" file as "too large to be a .git file"; reading
// one whole would cost its full size in time and memory on every pull.
constexpr std::size_t kMaxGitFileSize = std::size_t{1} << 20;

// The file system sees a path only up to its first NUL, so such a path would
// be tested as a shorter one that may well exist. It names nothing.
bool holds_nul(const fs::path& path) {
    return path.native().find(fs::path::value_type{}) != fs::path::string_type::npos;
}

// Any kind of entry counts; an error while asking counts as absent.
bool entry_exists(const fs::path& path) {
    if (holds_nul(path)) {
        return false;
    }
    std::error_code ec;
    return fs::exists(path, ec);
}

bool holds_rebase_state(const fs::path& git_dir) {
    return entry_exists(git_dir / "rebase-merge") || entry_exists(git_dir / "rebase-apply");
}

fs::path path_from_utf8(std::string_view text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

bool gitdir_has_rebase_in_progress(const fs::path& worktree) {
    const fs::path dot_git = worktree / ".git";
    if (holds_nul(dot_git)) {
        return false;
    }
    std::error_code ec;
    if (!fs::is_regular_file(dot_git, ec)) {
        return false;
    }
    const auto content = read_whole_file(dot_git, kMaxGitFileSize);
    if (!content || !is_valid_utf8(*content)) {
        return false;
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
        // git resolves a relative "gitdir:" against the directory holding the
        // file, not against the current directory. Any other path it takes as
        // it stands: on Windows one that starts with a separator lies on the
        // current drive, and joining would move it to the file's drive.
        const fs::path named = path_from_utf8(target);
        const bool relative = !named.has_root_name() && !named.has_root_directory();
        const fs::path git_dir = relative ? dot_git.parent_path() / named : named;
        if (holds_rebase_state(git_dir)) {
            return true;
        }
    }
    return false;
}

bool recover_interrupted_rebase(const fs::path& worktree) {
    const bool in_progress =
        holds_rebase_state(worktree / ".git") || gitdir_has_rebase_in_progress(worktree);
    if (!in_progress) {
        return false;
    }
    // Whatever the abort's outcome, the next steps of a pull go on; a failed
    // abort shows up again as a failing rebase.
    (void)run_git({"-C", worktree, "rebase", "--abort"}, std::nullopt, kAbortLimit);
    count_recovery_abort();
    return true;
}

void count_recovery_abort() {
    SyncSettings settings = load_sync_settings();
    if (settings.recovered_aborts < std::numeric_limits<std::uint32_t>::max()) {
        ++settings.recovered_aborts;
    }
    (void)save_sync_settings(settings);
}

}  // namespace qel
