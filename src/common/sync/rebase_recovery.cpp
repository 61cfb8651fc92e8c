/*
 * Finds a stopped rebase by git's state directory, tells a pull's from the user's by a mark file
 * inside it, and clears only the former. Recovery runs in a fixed order: identify the operation,
 * stash the changes, abort, count, then look at the disk again to see whether the rebase is gone.
 * Nothing is kept in memory between pulls; the mark, the stash entry and the settings counter
 * carry the state. The marking, testing and head-name functions share one directory lookup, so
 * they agree on which rebase they mean.
 */
#include "rebase_recovery.hpp"

#include <fstream>
#include <limits>
#include <string_view>

#include <qel_sync/platform/file_read.hpp>
#include <qel_sync/tamber/settings_store.hpp>

#include "commit_lookup.hpp"

namespace qel {

namespace {

namespace fs = std::filesystem;

constexpr Duration kAbortLimit = Duration::from_secs(5);
constexpr std::string_view kMarkName = "qel-sync-pull";
constexpr std::string_view kSetAsideMessage =
    "qel-sync: changes set aside before aborting an interrupted pull's rebase";

// The state directory of the rebase in progress, if any.
std::optional<fs::path> rebase_state_dir(const fs::path& git_dir) {
    for (const char* name : {"rebase-merge", "rebase-apply"}) {
        const fs::path state = git_dir / name;
        if (entry_exists(state)) {
            return state;
        }
    }
    return std::nullopt;
}

bool holds_rebase_state(const fs::path& git_dir) {
    return rebase_state_dir(git_dir).has_value();
}

GitResult stash_everything(const GitRunner& git) {
    return git({"stash", "push", "--include-untracked", "-m", kSetAsideMessage});
}

// Puts the working copy's changes in a stash entry. A rebase stopped on a
// conflict leaves unmerged paths, which `git stash` refuses; staging
// everything first records them as they are, conflict markers and all.
Result<std::optional<std::string>, GitError> set_aside(const GitRunner& git, const GitDirs& dirs) {
    // `git stash push` also succeeds when there is nothing to save, so its result cannot tell
    // whether an entry was made. Comparing refs/stash before and after can.
    const std::optional<std::string> before = commit_of(git, dirs, "refs/stash");
    GitResult stashed = stash_everything(git);
    if (!stashed) {
        (void)git({"add", "--all"});
        stashed = stash_everything(git);
    }
    if (!stashed) {
        return unexpected(std::move(stashed).error());
    }
    std::optional<std::string> after = commit_of(git, dirs, "refs/stash");
    // Unchanged, or missing both times: the working copy was clean. An empty optional is still a
    // success, and the recovery goes on to the abort.
    if (after == before) {
        return std::optional<std::string>();
    }
    return after;
}

}  // namespace

void mark_rebase_as_pulls(const fs::path& git_dir) {
    // With no rebase in progress there is no directory to hold a mark, and nothing is written.
    if (const std::optional<fs::path> state = rebase_state_dir(git_dir)) {
        std::ofstream mark(*state / kMarkName, std::ios::binary | std::ios::trunc);
        mark << "left by a pull; the next pull aborts it\n";
    }
}

bool rebase_is_pulls(const fs::path& git_dir) {
    const std::optional<fs::path> state = rebase_state_dir(git_dir);
    return state && entry_exists(*state / kMarkName);
}

RecoveryOutcome recover_interrupted_pull(const GitRunner& git, const GitDirs& dirs,
                                         const std::optional<fs::path>& home) {
    RecoveryOutcome outcome;
    const Operation found = operation_in_progress(dirs.git_dir);
    if (found == Operation::None) {
        return outcome;
    }
    // A merge, say, or a rebase without the mark ends here, before any git command has run.
    if (found != Operation::Rebase || !rebase_is_pulls(dirs.git_dir)) {
        outcome.blocking = found;
        return outcome;
    }

    auto set_aside_commit = set_aside(git, dirs);
    if (!set_aside_commit) {
        // Without its changes put aside, the abort's hard reset could lose
        // them: the rebase stays, and so does its mark.
        outcome.failure = std::move(set_aside_commit).error();
        return outcome;
    }
    outcome.set_aside_commit = *std::move(set_aside_commit);

    const GitArg abort[] = {"rebase", "--abort"};
    const GitResult aborted = git.run(abort, kAbortLimit);
    // Counted whatever git answered, so an abort that failed or timed out adds one too.
    count_recovery_abort(home);
    outcome.aborted = true;
    // The state directory decides, not git's exit: an abort that reports an error but leaves no
    // directory counts as recovered, while a success that leaves one is a failure.
    if (holds_rebase_state(dirs.git_dir)) {
        outcome.failure = aborted ? GitError{Nonzero{"fatal: `git rebase --abort` left the "
                                                     "rebase in progress\n"}}
                                  : aborted.error();
    }
    return outcome;
}

bool recover_interrupted_rebase(const fs::path& worktree) {
    const RepositoryPlace place = locate_repository(worktree);
    if (place.kind != RepositoryPlace::Kind::WorkingCopy) {
        return false;
    }
    // True says that an abort was run, not that it worked; the outcome's failure is not passed on.
    return recover_interrupted_pull(GitRunner(worktree, Duration::from_secs(30)), place.dirs)
        .aborted;
}

std::optional<std::string> rebase_head_name(const fs::path& git_dir) {
    const std::optional<fs::path> state = rebase_state_dir(git_dir);
    if (!state) {
        return std::nullopt;
    }
    // One line, as git writes it; anything longer is not git's.
    auto content = read_whole_file(*state / "head-name", 4096);
    if (!content) {
        return std::nullopt;
    }
    std::string_view name = *content;
    // "refs/heads/main\r\n" becomes "refs/heads/main"; a line feed still inside after this means
    // more than one line, which is refused below.
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) {
        name.remove_suffix(1);
    }
    if (!name.starts_with("refs/") || name.find('\n') != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(name);
}

bool gitdir_has_rebase_in_progress(const fs::path& worktree) {
    const fs::path dot_git = worktree / ".git";
    if (holds_nul(dot_git)) {
        return false;
    }
    // One match among the candidate directories is enough.
    for (const fs::path& git_dir : gitdir_file_targets(dot_git)) {
        if (holds_rebase_state(git_dir)) {
            return true;
        }
    }
    return false;
}

void count_recovery_abort(const std::optional<fs::path>& home) {
    SyncSettings settings = home ? load_sync_settings_in(*home) : load_sync_settings();
    // At 4294967295 the count stays put, where another increment would wrap it to 0.
    if (settings.recovered_aborts < std::numeric_limits<std::uint32_t>::max()) {
        ++settings.recovered_aborts;
    }
    (void)(home ? save_sync_settings_in(settings, *home) : save_sync_settings(settings));
}

}  // namespace qel
