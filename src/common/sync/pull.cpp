#include <qel_sync/sync/pull.hpp>

#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <variant>

#include <qel_sync/sync/branch_name.hpp>
#include <qel_sync/text/utf8.hpp>

#include "commit_lookup.hpp"
#include "git_dir.hpp"
#include "operation_in_progress.hpp"
#include "pull_extension.hpp"
#include "pull_lock.hpp"
#include "rebase_recovery.hpp"
#include "ref_files.hpp"
#include "shown_path.hpp"
#include "sync_outcome.hpp"

namespace qel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHeadsPrefix = "refs/heads/";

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

GitError refusal(std::string_view branch, std::string_view why) {
    return Nonzero{"fatal: refusing to pull '" + as_git_shows_it(branch) +
                   "': " + std::string(why) + "\n"};
}

// Refuses what no pull may act on, before any git command runs.
std::optional<GitError> argument_refusal(std::string_view branch, const fs::path& worktree) {
    // The branch comes from outside. As a bare fetch argument, "--upload-pack=..."
    // would make git run a command and "a:b" would become a refspec that
    // overwrites a local ref, so anything git would not take as a branch name
    // stops here, before any command runs, with git's own wording.
    if (!is_valid_branch_name(branch)) {
        return Nonzero{"fatal: '" + as_git_shows_it(branch) + "' is not a valid branch name\n"};
    }
    // `git -C ""` stays in the current directory, so an empty path would
    // stash and rebase whatever repository the process happens to run in.
    if (worktree.empty()) {
        return Nonzero{"fatal: no working copy path given\n"};
    }
    // Cut short at the NUL, the path would name another directory.
    if (holds_nul(worktree)) {
        return Nonzero{"fatal: the working copy path holds a NUL byte\n"};
    }
    return std::nullopt;
}

// Where git keeps the working copy's state. Found on disk for the usual
// layouts; for any other (a path inside the working copy below its top, a
// ".git" file only git can read) git is asked once.
Result<RepositoryPlace, GitError> find_repository(const fs::path& worktree, Duration limit) {
    RepositoryPlace place = locate_repository(worktree);
    if (place.kind != RepositoryPlace::Kind::Unknown) {
        return place;
    }
    auto answer =
        run_git({"-C", worktree, "rev-parse", "--is-bare-repository", "--absolute-git-dir"},
                std::nullopt, limit);
    if (!answer) {
        return unexpected(std::move(answer).error());
    }
    const std::string_view text = *answer;
    const std::size_t line_end = text.find('\n');
    const std::string_view bare =
        line_end == std::string_view::npos ? text : text.substr(0, line_end);
    const std::string_view git_dir = line_end == std::string_view::npos
                                         ? std::string_view{}
                                         : trim_white_space(text.substr(line_end + 1));
    if ((bare != "true" && bare != "false") || git_dir.empty()) {
        return unexpected(GitError{Nonzero{"fatal: git did not name the git directory of '" +
                                           shown_path(worktree) + "'\n"}});
    }
    place.kind = bare == "true" ? RepositoryPlace::Kind::Bare : RepositoryPlace::Kind::WorkingCopy;
    place.dirs = git_dirs_from(path_from_utf8(git_dir));
    return place;
}

// Empty when `ref` is `refs/heads/<branch>`; otherwise why the pull stops.
std::optional<GitError> branch_mismatch(std::string_view branch, std::string_view ref) {
    if (ref.starts_with(kHeadsPrefix) && ref.substr(kHeadsPrefix.size()) == branch) {
        return std::nullopt;
    }
    const std::string_view shown =
        ref.starts_with(kHeadsPrefix) ? ref.substr(kHeadsPrefix.size()) : ref;
    return refusal(branch, "the working copy has '" + as_git_shows_it(shown) + "' checked out");
}

// Empty when HEAD is `refs/heads/<branch>`; otherwise what the caller
// should see. HEAD is read from the git directory where it is a plain file;
// git is asked where it is not (another ref store).
std::optional<GitError> head_mismatch(std::string_view branch, const fs::path& worktree,
                                      const GitDirs& dirs, Duration limit) {
    const HeadFile head = read_head_file(dirs);
    if (head.kind == HeadFile::Kind::Branch) {
        return branch_mismatch(branch, head.value);
    }
    if (head.kind == HeadFile::Kind::Detached) {
        return refusal(branch, "the working copy has a detached HEAD");
    }
    auto asked = run_git({"-C", worktree, "symbolic-ref", "--quiet", "HEAD"}, std::nullopt, limit);
    if (!asked) {
        // With --quiet, a HEAD that is not a branch is an exit code and no
        // words; anything else (git missing, a time-out) is returned as it
        // came, since no pull could go on from there.
        const auto* nonzero = std::get_if<Nonzero>(&asked.error());
        if (nonzero != nullptr && trim_white_space(nonzero->stderr_text).empty()) {
            return refusal(branch, "the working copy has a detached HEAD");
        }
        return std::move(asked).error();
    }
    return branch_mismatch(branch, *asked);
}

// The fetch names the branch by its full ref name and says where it goes:
// a bare name would fetch a tag of the same name instead (and "tag" alone is
// fetch's keyword), and the remote-tracking branch would move only when the
// remote's configured refspec happens to cover it. The '+' lets it follow a
// branch that was rewritten on the remote, as the default refspec does.
std::string fetch_refspec(std::string_view branch) {
    return "+refs/heads/" + std::string(branch) + ":refs/remotes/origin/" + std::string(branch);
}

class PullRun {
  public:
    PullRun(std::string_view branch, const fs::path& worktree, const PullBranchOptions& options,
            PullExtension* extension = nullptr)
        : branch_(branch), worktree_(worktree), limit_(options.step_limit), extension_(extension) {}

    PullReport run() {
        if (auto refused = argument_refusal(branch_, worktree_)) {
            return failed(PullStep::Checks, *std::move(refused));
        }
        auto place = find_repository(worktree_, limit_);
        if (!place) {
            return failed(PullStep::Checks, std::move(place).error());
        }
        // A bare repository has no working copy: fetching into it would
        // change it, and a rebase there can only fail.
        if (place->kind == RepositoryPlace::Kind::Bare) {
            return failed(PullStep::Checks,
                          refusal(branch_, shown_path(worktree_) +
                                               " is a bare repository, with no working copy "
                                               "to pull into"));
        }
        dirs_ = place->dirs;

        // Held until the run ends, past the recording: two pulls at once
        // would run their git commands into each other's, one's recovery
        // aborting the rebase the other is running.
        auto lock = lock_pull(dirs_, shown_path(worktree_));
        if (!lock) {
            return failed(PullStep::Lock, std::move(lock).error());
        }

        const RecoveryOutcome recovery = recover_interrupted_pull(worktree_, dirs_, limit_);
        report_.aborted_earlier_rebase = recovery.aborted;
        report_.set_aside_commit = recovery.set_aside_commit;
        if (recovery.blocking != Operation::None) {
            return failed(PullStep::Recovery,
                          refusal(branch_, operation_in_progress_text(recovery.blocking,
                                                                      shown_path(worktree_))));
        }
        if (recovery.failure) {
            return failed(PullStep::Recovery, *recovery.failure);
        }

        // A pull on another branch than the one checked out would rebase the
        // user's branch onto the wrong remote branch; a detached HEAD would be
        // moved while the branch itself stays behind. The recovery above has
        // run first because a half-finished rebase detaches HEAD until aborted.
        if (auto mismatch = head_mismatch(branch_, worktree_, dirs_, limit_)) {
            return failed(PullStep::Checks, *std::move(mismatch));
        }
        const std::string branch_ref = std::string(kHeadsPrefix) + std::string(branch_);
        report_.head_before = commit_of(worktree_, dirs_, branch_ref, limit_).value_or("");
        if (extension_ != nullptr) {
            const GitResult outcome = extension_->run_inside_lock(dirs_);
            record_sync_outcome(outcome);
            report_.head_after = commit_of(worktree_, dirs_, "HEAD", limit_).value_or("");
            report_.result = outcome ? PullResult{} : PullResult(unexpected(outcome.error()));
            return std::move(report_);
        }

        GitResult fetched = stash_while_fetching();
        if (!fetched) {
            // The stash does not move HEAD.
            report_.head_after = report_.head_before;
            return failed(PullStep::Fetch, std::move(fetched).error());
        }

        const GitResult rebased = rebase();
        record_sync_outcome(rebased);
        report_.head_after = commit_of(worktree_, dirs_, "HEAD", limit_).value_or("");
        if (!rebased) {
            return failed(PullStep::Rebase, rebased.error());
        }
        report_.result = PullResult{};
        return std::move(report_);
    }

  private:
    PullReport failed(PullStep step, GitError error) {
        report_.result = unexpected(std::move(error));
        report_.failed_step = step;
        return std::move(report_);
    }

    // The stash and the fetch run at once: the stash touches only the
    // working tree, the index and refs/stash, the fetch only objects,
    // FETCH_HEAD and the remote-tracking branch, and each git takes its own
    // lock files. An up-to-date pull then costs the fetch alone in time,
    // as git's own pull does. Both have ended when this returns.
    GitResult stash_while_fetching() {
        std::optional<std::jthread> stasher;
        try {
            stasher.emplace([this] { stash(); });
        } catch (const std::system_error&) {
            // No thread to be had (a process limit): one after the other,
            // as slow as that is, rather than no pull at all.
            stash();
        }
        return run_git({"-C", worktree_, "fetch", "origin", fetch_refspec(branch_)}, std::nullopt,
                       limit_);
    }

    // Every outcome is ignored: with nothing to stash git says so, and
    // anything worse shows up in the fetch or the rebase. Whether an entry
    // was made is told by refs/stash moving.
    void stash() {
        const std::optional<std::string> before = commit_of(worktree_, dirs_, "refs/stash", limit_);
        (void)run_git({"-C", worktree_, "stash", "--include-untracked"}, std::nullopt, limit_);
        std::optional<std::string> after = commit_of(worktree_, dirs_, "refs/stash", limit_);
        if (after && after != before) {
            report_.stash_commit = std::move(after);
        }
    }

    // A branch already at the fetched commit has nothing to rebase; git
    // would only say so. Any other case, or one that cannot be told from the
    // files, runs the rebase. A rebase that stops is marked as the pull's,
    // so that the next pull may abort it.
    GitResult rebase() {
        const std::string target = "origin/" + std::string(branch_);
        const std::optional<std::string> fetched =
            commit_of(worktree_, dirs_, "refs/remotes/" + target, limit_);
        if (fetched && !report_.head_before.empty() && *fetched == report_.head_before) {
            return std::string();
        }
        GitResult rebased =
            run_git({"-C", worktree_, "rebase", "-X", "theirs", target}, std::nullopt, limit_);
        if (operation_in_progress(dirs_.git_dir) == Operation::Rebase) {
            mark_rebase_as_pulls(dirs_.git_dir);
            report_.rebase_left_stopped = true;
        }
        return rebased;
    }

    std::string_view branch_;
    const fs::path& worktree_;
    Duration limit_;
    PullExtension* extension_;
    GitDirs dirs_;
    PullReport report_;
};

}  // namespace

PullReport pull_branch(std::string_view branch, const fs::path& worktree,
                       const PullBranchOptions& options) {
    return PullRun(branch, worktree, options).run();
}

PullReport pull_branch_extended(std::string_view branch, const fs::path& worktree,
                                const PullBranchOptions& options, PullExtension& extension) {
    return PullRun(branch, worktree, options, &extension).run();
}

PullResult pull_branch(std::string_view branch, const fs::path& worktree) {
    return pull_branch(branch, worktree, PullBranchOptions{}).result;
}

}  // namespace qel
