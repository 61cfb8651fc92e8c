#include <qel_sync/sync/sync_branch.hpp>

#include <charconv>
#include <utility>

#include "commit_lookup.hpp"
#include "commit_step.hpp"
#include "operation_in_progress.hpp"
#include "pull_extension.hpp"
#include "push_step.hpp"
#include "rebase_recovery.hpp"
#include "sync_outcome.hpp"

namespace qel {

namespace {

namespace fs = std::filesystem;

// The remote's commits that `before` lacks: zero without asking git when
// the remote branch is where the local one was, or absent.
std::size_t commits_pulled(const fs::path& worktree, const GitDirs& dirs, std::string_view branch,
                           const std::optional<std::string>& before, Duration limit) {
    const std::string remote_ref = "refs/remotes/origin/" + std::string(branch);
    const std::optional<std::string> remote = commit_of(worktree, dirs, remote_ref, limit);
    if (!remote || !before || remote == before) {
        return 0;
    }
    auto counted =
        run_git({"-C", worktree, "rev-list", "--count", *before + ".." + remote_ref, "--"},
                std::nullopt, limit);
    std::size_t count = 0;
    if (counted) {
        (void)std::from_chars(counted->data(), counted->data() + counted->size(), count);
    }
    return count;
}

GitError with_note(GitError error, std::string_view note) {
    if (auto* nonzero = std::get_if<Nonzero>(&error)) {
        nonzero->stderr_text += note;
    }
    return error;
}

// The sync's commit and push, run by the pull inside its lock.
class SyncSteps final : public PullExtension {
  public:
    SyncSteps(std::string_view branch, const fs::path& worktree, const SyncBranchOptions& options,
              SyncReport& report)
        : branch_(branch), worktree_(worktree), options_(options), report_(report) {}

    std::optional<GitError> before_pull(const GitDirs& dirs) override {
        const CommitSettings settings{options_.message.value_or(default_commit_message()),
                                      options_.max_file_size, options_.pull.step_limit};
        auto committed = commit_local_changes(worktree_, dirs, settings);
        if (!committed) {
            failed_step_ = SyncStep::Commit;
            return std::move(committed).error();
        }
        report_.local_commit = committed->commit;
        report_.committed_files = committed->files;
        before_rebase_ = commit_of(worktree_, dirs, "refs/heads/" + std::string(branch_),
                                   options_.pull.step_limit);
        return std::nullopt;
    }

    GitResult after_rebase(const GitDirs& dirs, GitResult rebased) override {
        const Duration limit = options_.pull.step_limit;
        if (!rebased) {
            return settle_stopped_rebase(dirs, std::move(rebased).error());
        }
        report_.pulled_commits = commits_pulled(worktree_, dirs, branch_, before_rebase_, limit);
        auto pushed = push_if_ahead(worktree_, dirs, branch_, limit);
        if (!pushed) {
            failed_step_ = SyncStep::Push;
            return unexpected(std::move(pushed).error());
        }
        report_.pushed_commits = *pushed;
        return rebased;
    }

    std::optional<SyncStep> failed_step() const { return failed_step_; }

  private:
    // A rebase that stops here would stop again at every later sync, with
    // the working copy detached and half-rebased in between; aborting it now
    // (the recovery puts anything written meanwhile in a stash entry first)
    // leaves the branch with its local commits, which the next sync offers
    // again once the conflict is settled by hand.
    GitResult settle_stopped_rebase(const GitDirs& dirs, GitError error) {
        if (operation_in_progress(dirs.git_dir) != Operation::Rebase) {
            return unexpected(std::move(error));
        }
        const RecoveryOutcome recovery =
            recover_interrupted_pull(worktree_, dirs, options_.pull.step_limit);
        if (recovery.failure || !recovery.aborted) {
            return unexpected(std::move(error));
        }
        return unexpected(with_note(
            std::move(error),
            "qel-sync: the rebase was aborted; " + std::string(branch_) +
                " keeps its local commits. Settle the conflict by hand (for example with `git "
                "pull --rebase origin " +
                std::string(branch_) + "`), then sync again.\n"));
    }

    std::string_view branch_;
    const fs::path& worktree_;
    const SyncBranchOptions& options_;
    SyncReport& report_;
    std::optional<std::string> before_rebase_;
    std::optional<SyncStep> failed_step_;
};

}  // namespace

SyncReport sync_branch(std::string_view branch, const fs::path& worktree,
                       const SyncBranchOptions& options) {
    SyncReport report;
    SyncSteps steps(branch, worktree, options, report);
    report.pull = pull_branch_extended(branch, worktree, options.pull, steps);
    report.result = report.pull.result;
    report.head_after = report.pull.head_after;
    if (report.result) {
        return report;
    }
    report.failed_step = steps.failed_step().value_or(SyncStep::Pull);
    // The pull records only its rebase's outcome; a sync's failure to
    // commit or to fetch is recorded too, so that it is retried on the same
    // schedule. Refusals and a busy lock changed nothing and are not.
    const bool commit_failed = report.failed_step == SyncStep::Commit;
    const bool fetch_failed = report.pull.failed_step == PullStep::Fetch;
    if (commit_failed || fetch_failed) {
        record_sync_outcome(GitResult(unexpected(report.result.error())));
    }
    return report;
}

}  // namespace qel
