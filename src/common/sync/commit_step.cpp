#include "commit_step.hpp"

#include <string_view>
#include <system_error>
#include <vector>

#include "commit_lookup.hpp"
#include "host_name.hpp"
#include "shown_path.hpp"
#include "timestamp.hpp"

namespace qel {

namespace {

namespace fs = std::filesystem;

// The paths `git status --porcelain=v2 -z` names, relative to the top of
// the working copy. Renames are not asked for, so each record is one path;
// its fields are separated by single spaces, and the path is the rest of
// the record: after 8 fields for an ordinary change ("1"), 10 for an
// unmerged path ("u"), 1 for an untracked one ("?").
std::vector<std::string> changed_paths(std::string_view status) {
    std::vector<std::string> paths;
    while (!status.empty()) {
        const std::size_t end = status.find('\0');
        const std::string_view record = status.substr(0, end);
        status = end == std::string_view::npos ? std::string_view{} : status.substr(end + 1);
        int fields = 0;
        if (record.starts_with("1 ")) {
            fields = 8;
        } else if (record.starts_with("u ")) {
            fields = 10;
        } else if (record.starts_with("? ")) {
            fields = 1;
        } else {
            continue;
        }
        std::size_t at = 0;
        for (int i = 0; i < fields && at != std::string_view::npos; ++i) {
            at = record.find(' ', at);
            at = at == std::string_view::npos ? at : at + 1;
        }
        if (at != std::string_view::npos && at < record.size()) {
            paths.emplace_back(record.substr(at));
        }
    }
    return paths;
}

// The top of the working copy: the first directory upwards from `worktree`
// that holds ".git", as git finds it.
fs::path working_copy_top(const fs::path& worktree) {
    std::error_code error;
    fs::path at = fs::absolute(worktree, error);
    if (error) {
        return worktree;
    }
    for (fs::path dir = at;; dir = dir.parent_path()) {
        if (entry_exists(dir / ".git")) {
            return dir;
        }
        if (dir == dir.parent_path()) {
            return at;
        }
    }
}

std::string size_refusal(const fs::path& worktree, const std::vector<std::string>& too_large,
                         std::uint64_t limit) {
    std::string names;
    for (const std::string& name : too_large) {
        names += (names.empty() ? "'" : ", '") + name + "'";
    }
    return "fatal: not committing the changes in " + shown_path(worktree) + ": " + names +
           (too_large.size() == 1 ? " is" : " are") + " larger than the size limit of " +
           std::to_string(limit) +
           " bytes; list the file in .gitignore or raise the limit, then sync again\n";
}

std::optional<std::string> oversized_refusal(const fs::path& worktree,
                                             const std::vector<std::string>& paths,
                                             std::uint64_t limit) {
    const fs::path top = working_copy_top(worktree);
    std::vector<std::string> too_large;
    for (const std::string& path : paths) {
        std::error_code error;
        const fs::path file = top / path_from_utf8(path);
        // A deleted file has no size, and a directory (a nested repository)
        // is not committed as content.
        if (!fs::is_regular_file(fs::symlink_status(file, error))) {
            continue;
        }
        const std::uintmax_t size = fs::file_size(file, error);
        if (!error && size > limit) {
            too_large.push_back(path);
        }
    }
    if (too_large.empty()) {
        return std::nullopt;
    }
    return size_refusal(worktree, too_large, limit);
}

bool says_identity_unknown(const GitError& error) {
    const auto* nonzero = std::get_if<Nonzero>(&error);
    return nonzero != nullptr &&
           (nonzero->stderr_text.find("auto-detection is disabled") != std::string::npos ||
            nonzero->stderr_text.find("Please tell me who you are") != std::string::npos ||
            nonzero->stderr_text.find("empty ident name") != std::string::npos);
}

std::string identity_refusal(const fs::path& worktree) {
    return "fatal: no git identity is configured for " + shown_path(worktree) +
           ", so its changes were not committed; set one with\n"
           "  git config --global user.name \"Your Name\"\n"
           "  git config --global user.email \"you@example.com\"\n"
           "(or without --global, in that repository only), then sync again\n";
}

}  // namespace

std::string default_commit_message() {
    return "qel-sync: changes from " + host_name() + " at " + now_rfc3339();
}

Result<LocalCommit, GitError> commit_local_changes(const GitRunner& git, const GitDirs& dirs,
                                                   const CommitSettings& settings) {
    const fs::path& worktree = git.worktree();
    auto status = git({"status", "--porcelain=v2", "-z", "--no-renames", "--untracked-files=all",
                       "--ignore-submodules=all"});
    if (!status) {
        return unexpected(std::move(status).error());
    }
    const std::vector<std::string> paths = changed_paths(*status);
    if (paths.empty()) {
        return LocalCommit{};
    }
    if (settings.max_file_size) {
        if (auto refused = oversized_refusal(worktree, paths, *settings.max_file_size)) {
            return unexpected(GitError{Nonzero{*std::move(refused)}});
        }
    }

    auto added = git({"add", "--all"});
    if (!added) {
        return unexpected(std::move(added).error());
    }
    // useConfigOnly: without user.name and user.email git would make up an
    // identity from the account and host names, and the commit would carry
    // it for good.
    auto committed =
        git({"-c", "user.useConfigOnly=true", "commit", "--quiet", "-m", settings.message});
    if (!committed) {
        // What the add staged goes back to unstaged, as it was; the files
        // themselves are not touched.
        (void)git({"reset", "--quiet"});
        if (says_identity_unknown(committed.error())) {
            return unexpected(GitError{Nonzero{identity_refusal(worktree)}});
        }
        return unexpected(std::move(committed).error());
    }
    LocalCommit made;
    made.commit = commit_of(git, dirs, "HEAD");
    made.files = paths.size();
    return made;
}

}  // namespace qel
