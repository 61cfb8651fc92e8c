#include "local_changes.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace qel::cli {

namespace {

// Nothing changed, staged or untracked (ignored files aside).
bool is_clean(const std::filesystem::path& directory, Duration limit) {
    const GitResult status = run_git(
        {"-C", directory, "status", "--porcelain", "--untracked-files=all"}, std::nullopt, limit);
    return status && status->empty();
}

// The stash@{n} that names `commit`, if one does.
std::optional<std::string> stash_entry(const std::filesystem::path& directory,
                                       const std::string& commit, Duration limit) {
    const GitResult listed =
        run_git({"-C", directory, "stash", "list", "--format=%H"}, std::nullopt, limit);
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

// The untracked files the entry holds (its third parent, present when the
// stash took untracked files), removed where they are still untracked.
void remove_restored_untracked_files(const std::filesystem::path& directory,
                                     const std::string& stash_commit, Duration limit) {
    const GitResult listed = run_git(
        {"-C", directory, "ls-tree", "-r", "-z", "--name-only", "--full-tree", stash_commit + "^3"},
        std::nullopt, limit);
    if (!listed || listed->empty()) {
        return;
    }
    std::vector<std::string> pathspecs;
    std::string_view rest = *listed;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\0');
        // Taken as the names they are: no glob, no magic, from the top.
        pathspecs.push_back(":(top,literal)" + std::string(rest.substr(0, end)));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    // In batches, so that no command line grows past what a system takes.
    constexpr std::size_t kBatch = 100;
    for (std::size_t first = 0; first < pathspecs.size(); first += kBatch) {
        std::vector<GitArg> args = {"-C", directory, "clean", "-f", "--quiet", "--"};
        for (std::size_t i = first; i < std::min(pathspecs.size(), first + kBatch); ++i) {
            args.emplace_back(pathspecs[i]);
        }
        (void)run_git(args, std::nullopt, limit);
    }
}

}  // namespace

Restored restore_local_changes(const std::filesystem::path& directory,
                               const std::string& stash_commit, Duration limit) {
    // The pull left the working copy clean. Were it not (the user edited
    // while the pull ran), a failed apply could not be undone without
    // touching those edits.
    if (!is_clean(directory, limit)) {
        return Restored::NotTried;
    }
    const GitResult applied =
        run_git({"-C", directory, "stash", "apply", "--quiet", stash_commit}, std::nullopt, limit);
    if (applied) {
        if (const std::optional<std::string> entry = stash_entry(directory, stash_commit, limit)) {
            // A failed drop only leaves a copy behind in the stash.
            (void)run_git({"-C", directory, "stash", "drop", "--quiet", *entry}, std::nullopt,
                          limit);
        }
        return Restored::Yes;
    }
    // No path left unmerged: git refused before it changed anything (a
    // file saved since the check above lies in the way). Nothing to undo,
    // and an undo would take that save with it.
    const GitResult unmerged =
        run_git({"-C", directory, "ls-files", "--unmerged"}, std::nullopt, limit);
    if (unmerged && unmerged->empty()) {
        return Restored::NotTried;
    }
    // Conflict markers: everything the apply wrote comes from the entry,
    // which stays in the stash, and the working copy was clean before it.
    // Reset what it changed and remove the untracked files it restored, by
    // name: any other file is somebody's (ignored files are never touched).
    (void)run_git({"-C", directory, "reset", "--hard", "--quiet", "HEAD"}, std::nullopt, limit);
    remove_restored_untracked_files(directory, stash_commit, limit);
    return Restored::Conflict;
}

}  // namespace qel::cli
