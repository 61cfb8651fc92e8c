#pragma once

// The pull's own steps, each on the working copy a RunContext names: the
// fetch's refspec, whether a rebase is needed, the in-place fast-forward,
// the stash, the rebase (run_steps.hpp), and what a caller shows of the
// result. pull.cpp runs them in order.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>

#include <qel_sync/git/run_git.hpp>

#include "git_dir.hpp"
#include "git_runner.hpp"
#include "run_steps.hpp"

namespace qel {

// "+refs/heads/<branch>:refs/remotes/origin/<branch>".
std::string fetch_refspec(std::string_view branch);
// "refs/remotes/origin/<branch>".
std::string remote_ref(std::string_view branch);

// Whether the branch lacks the commit fetched into "origin/<branch>";
// `tracked_before` is that ref as it was before the fetch.
bool rebase_needed(const RunContext& run, const std::optional<std::string>& tracked_before);

enum class InPlace {
    Moved,    // the branch is at the fetched commit, the changes where they were
    Refused,  // nothing changed: a rebase is needed, or a change of the user's lies in the way
    Stopped,  // git ended without finishing (the step limit): HEAD where it was
};

// The fast-forward that leaves local changes in their files
// (keep_local_changes_in_place in pull.hpp); `stopped` gets the error of a
// merge that did not end on its own, whose added files are taken back
// (below `top`, when known).
InPlace fast_forward_in_place(const RunContext& run, const std::filesystem::path& top,
                              GitError& stopped);

// The two-argument form's stash, as it is specified: `git stash
// --include-untracked`, every outcome ignored. The entry made, if any.
std::optional<std::string> stash_including_untracked(const GitRunner& git, const GitDirs& dirs);

// The options form's stash: the tracked changes, and the untracked files
// by name, as a look right before finds them. The entry made, if any.
std::optional<std::string> stash_changes(const GitRunner& git, const GitDirs& dirs);

// git's abbreviation of `commit`; the first seven digits when git cannot say.
std::string short_id(const GitRunner& git, const std::string& commit);

// The commits of `after` that `before` did not have, not counting local
// commits that a rebase only moved.
std::optional<std::size_t> new_commit_count(const GitRunner& git, const std::string& before,
                                            const std::string& after);

// Runs `side` on a thread of its own while `main` runs on this one; both
// have ended when this returns. With no thread to be had (a process limit),
// one after the other, as slow as that is, rather than not at all.
template <typename Side, typename Main>
std::invoke_result_t<Main&> run_beside(Side& side, Main& main) {
    std::optional<std::jthread> thread;
    try {
        thread.emplace([&side] { side(); });
    } catch (const std::system_error&) {
        side();
    }
    return main();
}

}  // namespace qel
