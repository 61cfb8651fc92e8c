#include <qel_sync/sync/pull.hpp>

#include <optional>
#include <string>
#include <variant>

#include <qel_sync/sync/branch_name.hpp>
#include <qel_sync/text/utf8.hpp>

#include "rebase_recovery.hpp"
#include "sync_outcome.hpp"

namespace qel {

namespace {

constexpr Duration kStepLimit = Duration::from_secs(30);

// git's die() shows control characters other than tab and line feed as '?',
// so that a hostile name cannot drive the terminal.
std::string as_git_shows_it(std::string_view name) {
    std::string shown = decode_utf8_lossy(name);
    for (char& c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7f) {
            c = '?';
        }
    }
    return shown;
}

std::string invalid_branch_name(std::string_view branch) {
    return "fatal: '" + as_git_shows_it(branch) + "' is not a valid branch name\n";
}

// `git fetch origin tag` reads "tag" as the keyword that must be followed by
// a tag's name. Only such names get the full ref name, so that every other
// pull keeps its plain argument list.
bool is_fetch_keyword(std::string_view branch) {
    return branch == "tag";
}

// Empty when HEAD is `refs/heads/<branch>`; otherwise what the caller
// should see. Asking git rather than reading HEAD from the git directory
// covers linked worktrees and ref stores that do not keep refs as files.
std::optional<GitError> head_mismatch(std::string_view branch,
                                      const std::filesystem::path& worktree) {
    auto head =
        run_git({"-C", worktree, "symbolic-ref", "--quiet", "HEAD"}, std::nullopt, kStepLimit);
    const std::string asked = as_git_shows_it(branch);
    if (!head) {
        // With --quiet, a HEAD that is not a branch is an exit code and no
        // words; anything else (no repository, git missing, a time-out) is
        // returned as it came, since no pull could go on from there.
        const auto* nonzero = std::get_if<Nonzero>(&head.error());
        if (nonzero != nullptr && trim_white_space(nonzero->stderr_text).empty()) {
            return GitError{Nonzero{"fatal: refusing to pull '" + asked +
                                    "': the working copy has a detached HEAD\n"}};
        }
        return std::move(head).error();
    }
    constexpr std::string_view kHeadsPrefix = "refs/heads/";
    const std::string_view ref = *head;
    if (ref.starts_with(kHeadsPrefix) && ref.substr(kHeadsPrefix.size()) == branch) {
        return std::nullopt;
    }
    const std::string_view shown =
        ref.starts_with(kHeadsPrefix) ? ref.substr(kHeadsPrefix.size()) : ref;
    return GitError{Nonzero{"fatal: refusing to pull '" + asked + "': the working copy has '" +
                            as_git_shows_it(shown) + "' checked out\n"}};
}

}  // namespace

PullResult pull_branch(std::string_view branch, const std::filesystem::path& worktree) {
    // The branch comes from outside. As a bare fetch argument, "--upload-pack=..."
    // would make git run a command and "a:b" would become a refspec that
    // overwrites a local ref, so anything git would not take as a branch name
    // stops here, before any command runs, with git's own wording.
    if (!is_valid_branch_name(branch)) {
        return unexpected(GitError{Nonzero{invalid_branch_name(branch)}});
    }
    // `git -C ""` stays in the current directory, so an empty path would
    // stash and rebase whatever repository the process happens to run in.
    if (worktree.empty()) {
        return unexpected(GitError{Nonzero{"fatal: no working copy path given\n"}});
    }
    // Cut short at the NUL, the path would name another directory.
    if (worktree.native().find(std::filesystem::path::value_type{}) !=
        std::filesystem::path::string_type::npos) {
        return unexpected(GitError{Nonzero{"fatal: the working copy path holds a NUL byte\n"}});
    }

    (void)recover_interrupted_rebase(worktree);

    // A pull on another branch than the one checked out would rebase the
    // user's branch onto the wrong remote branch; a detached HEAD would be
    // moved while the branch itself stays behind. The recovery above has
    // run first because a half-finished rebase detaches HEAD until aborted.
    if (auto mismatch = head_mismatch(branch, worktree)) {
        return unexpected(*std::move(mismatch));
    }

    // Nothing to stash, or no repository at all: the fetch below reports
    // what matters.
    (void)run_git({"-C", worktree, "stash", "--include-untracked"}, std::nullopt, kStepLimit);

    const std::string full_ref = "refs/heads/" + std::string(branch);
    const std::string_view fetched_name = is_fetch_keyword(branch) ? full_ref : branch;
    auto fetched =
        run_git({"-C", worktree, "fetch", "origin", fetched_name}, std::nullopt, kStepLimit);
    if (!fetched) {
        return unexpected(std::move(fetched).error());
    }

    const std::string target = "origin/" + std::string(branch);
    const auto rebased =
        run_git({"-C", worktree, "rebase", "-X", "theirs", target}, std::nullopt, kStepLimit);
    record_sync_outcome(rebased);
    if (!rebased) {
        return unexpected(rebased.error());
    }
    return {};
}

}  // namespace qel
