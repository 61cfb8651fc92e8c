#include <qel_sync/sync/sync_branch.hpp>

#include <charconv>
#include <utility>

#include "commit_lookup.hpp"
#include "commit_step.hpp"
#include "operation_in_progress.hpp"
#include "push_step.hpp"
#include "rebase_recovery.hpp"
#include "run_steps.hpp"

namespace qel {

namespace {

// The remote's commits that `before` lacks: zero without asking git when
// the remote branch is where the local one was, or absent.
std::size_t commits_pulled(const RunContext& run, const std::optional<std::string>& before) {
    const std::string remote_ref = "refs/remotes/origin/" + std::string(run.branch);
    const std::optional<std::string> remote = commit_of(run.git, run.dirs, remote_ref);
    if (!remote || !before || remote == before) {
        return 0;
    }
    auto counted = run.git({"rev-list", "--count", *before + ".." + remote_ref, "--"});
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

}  // namespace

Result<void, GitError> sync_commit(const RunContext& run, const SyncBranchOptions& options) {
    const CommitSettings settings{options.message.value_or(default_commit_message()),
                                  options.max_file_size};
    auto committed = commit_local_changes(run.git, run.dirs, settings);
    if (!committed) {
        return unexpected(std::move(committed).error());
    }
    run.report.local_commit = committed->commit;
    run.report.committed_files = committed->files;
    return {};
}

GitResult sync_integrate(const RunContext& run) {
    const std::optional<std::string> before =
        commit_of(run.git, run.dirs, "refs/heads/" + std::string(run.branch));
    GitResult rebased = rebase_onto_fetched(run);
    if (rebased) {
        run.report.pulled_commits = commits_pulled(run, before);
    }
    return rebased;
}

// A rebase that stops here would stop again at every later sync, with the
// working copy detached and half-rebased in between; aborting it now (the
// recovery puts anything written meanwhile in a stash entry first) leaves
// the branch with its local commits, which the next sync offers again once
// the conflict is settled by hand.
GitError sync_settle(const RunContext& run, GitError error) {
    if (operation_in_progress(run.dirs.git_dir) != Operation::Rebase) {
        return error;
    }
    const RecoveryOutcome recovery = recover_interrupted_pull(run.git, run.dirs, run.home);
    if (recovery.set_aside_commit) {
        run.report.set_aside_commit = recovery.set_aside_commit;
    }
    if (recovery.failure || !recovery.aborted) {
        return error;
    }
    run.report.rebase_left_stopped = false;
    return with_note(std::move(error),
                     "qel-sync: the rebase was aborted; " + std::string(run.branch) +
                         " keeps its local commits. Settle the conflict by hand (for example "
                         "with `git pull --rebase origin " +
                         std::string(run.branch) + "`), then sync again.\n");
}

Result<void, GitError> sync_push(const RunContext& run) {
    auto pushed = push_if_ahead(run.git, run.dirs, run.branch);
    if (!pushed) {
        return unexpected(std::move(pushed).error());
    }
    run.report.pushed_commits = *pushed;
    return {};
}

SyncReport sync_branch(std::string_view branch, const std::filesystem::path& worktree,
                       const SyncBranchOptions& options) {
    return run_steps(RunKind::Sync, branch, worktree, options.pull, &options);
}

}  // namespace qel
