#include "local_changes_restore.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <vector>

#include "git_dir.hpp"

namespace qel {

namespace {

namespace fs = std::filesystem;

// The names in git's NUL-separated output.
std::vector<std::string> split_nul(std::string_view text) {
    std::vector<std::string> names;
    while (!text.empty()) {
        const std::size_t end = text.find('\0');
        if (end != 0) {
            names.emplace_back(text.substr(0, end));
        }
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return names;
}

// Nothing changed, staged or untracked (ignored files aside).
bool is_clean(const GitRunner& git) {
    const GitResult status = git({"status", "--porcelain", "--untracked-files=all"});
    return status && status->empty();
}

// The untracked files the entry holds (its third parent, there when the
// stash took untracked files), '/'-separated from the top.
std::vector<std::string> untracked_files_of(const GitRunner& git, const std::string& stash_commit) {
    const GitResult listed = git.bytes(
        {"ls-tree", "-r", "-z", "--name-only", "--full-tree", stash_commit + "^3"}, std::nullopt);
    return listed ? split_nul(*listed) : std::vector<std::string>{};
}

// The entry's untracked files that a file in the working copy now stands
// in the place of: with a clean working copy, one the pulled commits
// brought (or an ignored one).
std::vector<std::string> clashing_files(const fs::path& top,
                                        const std::vector<std::string>& untracked) {
    const auto exists = [&top](std::string_view name) {
        std::error_code ignored;
        return fs::symlink_status(top / path_from_utf8(name), ignored).type() !=
               fs::file_type::not_found;
    };
    const auto is_directory = [&top](std::string_view name) {
        std::error_code ignored;
        return fs::symlink_status(top / path_from_utf8(name), ignored).type() ==
               fs::file_type::directory;
    };
    std::vector<std::string> clashing;
    for (const std::string& name : untracked) {
        // The file itself, or a file where one of its folders would be.
        bool clashes = exists(name);
        for (std::size_t slash = name.find('/'); !clashes && slash != std::string::npos;
             slash = name.find('/', slash + 1)) {
            const std::string_view folder = std::string_view(name).substr(0, slash);
            clashes = exists(folder) && !is_directory(folder);
        }
        if (clashes) {
            clashing.push_back(name);
        }
    }
    return clashing;
}

// The stash@{n} that names `commit`, if one does.
std::optional<std::string> stash_entry(const GitRunner& git, const std::string& commit) {
    const GitResult listed = git({"stash", "list", "--format=%H"});
    if (!listed) {
        return std::nullopt;
    }
    std::string_view rest = *listed;
    for (std::size_t index = 0; !rest.empty(); ++index) {
        const std::size_t end = rest.find('\n');
        if (rest.substr(0, end) == commit) {
            return "stash@{" + std::to_string(index) + "}";
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return std::nullopt;
}

// Removes the entry's untracked files where they are still untracked.
void remove_restored_untracked_files(const GitRunner& git,
                                     const std::vector<std::string>& untracked) {
    // In batches, so that no command line grows past what a system takes;
    // taken as the names they are: no glob, no magic, from the top.
    constexpr std::size_t kBatch = 100;
    // GitArg only views its text: the pathspecs are kept here.
    std::vector<std::string> pathspecs;
    for (const std::string& name : untracked) {
        pathspecs.push_back(":(top,literal)" + name);
    }
    for (std::size_t first = 0; first < pathspecs.size(); first += kBatch) {
        std::vector<GitArg> args = {"clean", "-f", "--quiet", "--"};
        for (std::size_t i = first; i < std::min(pathspecs.size(), first + kBatch); ++i) {
            args.emplace_back(pathspecs[i]);
        }
        (void)git(args);
    }
}

LocalChangesRestore kept(LocalChangesRestore::Outcome outcome, const GitRunner& git,
                         const std::string& stash_commit) {
    LocalChangesRestore restore;
    restore.outcome = outcome;
    restore.stash_entry = stash_entry(git, stash_commit).value_or("stash@{0}");
    return restore;
}

}  // namespace

LocalChangesRestore restore_local_changes(const GitRunner& git, const fs::path& top,
                                          const std::string& stash_commit) {
    using Outcome = LocalChangesRestore::Outcome;
    // The pull left the working copy clean. Were it not (a file saved
    // while the pull ran), a failed apply could not be undone without
    // touching that save.
    if (!is_clean(git)) {
        return kept(Outcome::ChangedMeanwhile, git, stash_commit);
    }
    const std::vector<std::string> untracked = untracked_files_of(git, stash_commit);
    if (std::vector<std::string> clashing = clashing_files(top, untracked); !clashing.empty()) {
        LocalChangesRestore restore = kept(Outcome::UntrackedClash, git, stash_commit);
        restore.clashing_files = std::move(clashing);
        return restore;
    }
    if (git({"stash", "apply", "--quiet", stash_commit})) {
        const std::optional<std::string> entry = stash_entry(git, stash_commit);
        // A failed drop only leaves a copy behind in the stash.
        if (entry) {
            (void)git({"stash", "drop", "--quiet", *entry});
        }
        return LocalChangesRestore{};
    }
    // No path left unmerged: git stopped without a conflict, after the
    // checks above (a file saved since then lies in the way). What it did
    // put back may hold a save as well; undoing it could take that with it.
    const GitResult unmerged = git({"ls-files", "--unmerged"});
    if (unmerged && unmerged->empty()) {
        return kept(Outcome::Incomplete, git, stash_commit);
    }
    // Conflict markers: everything the apply wrote comes from the entry,
    // which stays in the stash, and the working copy was clean before it.
    // Reset what it changed and remove the untracked files it restored, by
    // name: any other file is somebody's (ignored files are never touched).
    (void)git({"reset", "--hard", "--quiet", "HEAD"});
    remove_restored_untracked_files(git, untracked);
    return kept(Outcome::Conflict, git, stash_commit);
}

}  // namespace qel
