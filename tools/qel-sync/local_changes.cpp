#include "local_changes.hpp"

#include <string_view>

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
    // Conflict markers, or part of the untracked files: everything the
    // apply wrote comes from the entry, which stays in the stash, and the
    // working copy was clean before it. Reset what it changed and remove
    // what it added (ignored files are never touched).
    (void)run_git({"-C", directory, "reset", "--hard", "--quiet", "HEAD"}, std::nullopt, limit);
    (void)run_git({"-C", directory, "clean", "-f", "-d", "--quiet", "--", ":/"}, std::nullopt,
                  limit);
    return Restored::Conflict;
}

}  // namespace qel::cli
