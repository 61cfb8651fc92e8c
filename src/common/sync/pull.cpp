#include <qel_sync/sync/pull.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "commit_lookup.hpp"
#include "git_dir.hpp"
#include "git_runner.hpp"
#include "local_changes_restore.hpp"
#include "operation_in_progress.hpp"
#include "pull_lock.hpp"
#include "pull_steps.hpp"
#include "rebase_recovery.hpp"
#include "repository_checks.hpp"
#include "run_steps.hpp"
#include "shown_path.hpp"
#include "sync_outcome.hpp"
#include "working_copy_state_file.hpp"

namespace qel {

namespace {

namespace fs = std::filesystem;

class StepRun {
  public:
    StepRun(RunKind kind, std::string_view branch, const fs::path& worktree,
            const PullBranchOptions& options, const SyncBranchOptions* sync)
        : kind_(kind),
          branch_(branch),
          options_(options),
          sync_(sync),
          git_(worktree, options.step_limit, options.git_environment, options.transfer_progress) {}

    SyncReport run() {
        // Checks: nothing is changed before every refusal has had its say.
        const auto started = Clock::now();
        std::optional<CheckStop> stop = checks();
        observe(PullStep::Checks, started);
        if (stop) {
            return checks_stopped(*std::move(stop));
        }

        // Held until the run ends, past the recording: two pulls at once
        // would run their git commands into each other's, one's recovery
        // aborting the rebase the other is running.
        auto lock = step(PullStep::Lock, [&] { return lock_pull(dirs_, shown_path(worktree())); });
        if (!lock) {
            return refusal_of(PullStep::Lock, std::move(lock).error());
        }
        git_.clear_index_lock_after_timeouts(dirs_.git_dir / "index.lock");

        if (auto stopped = step(PullStep::Recovery, [&] { return recover(); })) {
            return *std::move(stopped);
        }
        // A rebase whose state did not say which branch it was on could not
        // be checked before; with the rebase cleared, HEAD says it now.
        if (!head_checked_) {
            if (auto mismatch = head_mismatch(branch_, git_, dirs_)) {
                return checks_stopped(*std::move(mismatch));
            }
        }

        const std::string branch_ref = std::string(kHeadsPrefix) + std::string(branch_);
        report_.head_before = commit_of(git_, dirs_, branch_ref).value_or("");
        const RunContext context{branch_, git_, dirs_, options_.home, report_};

        if (kind_ == RunKind::Sync) {
            auto synced = sync_steps(context, *sync_, options_.on_step);
            report_.head_after = commit_of(git_, dirs_, "HEAD").value_or("");
            if (!synced) {
                return failed(synced.error().step, std::move(synced).error().error);
            }
            return succeeded();
        }

        // Read before the fetch moves it.
        const std::optional<std::string> tracked_before =
            kind_ == RunKind::Pull ? commit_of(git_, dirs_, remote_ref(branch_)) : std::nullopt;
        GitResult fetched = kind_ == RunKind::SpecifiedPull ? stash_while_fetching()
                            : options_.describe_commits     ? fetch_beside_abbreviation()
                                                            : fetch();
        if (!fetched) {
            report_.head_after = commit_of(git_, dirs_, "HEAD").value_or("");
            return failed(PullStep::Fetch, std::move(fetched).error());
        }

        if (kind_ == RunKind::Pull) {
            if (!rebase_needed(context, tracked_before)) {
                report_.head_after = report_.head_before;
                return succeeded();
            }
            // Reported as the rebase it stands for, and only when it did
            // the work: otherwise the stash and the rebase follow.
            const auto started = Clock::now();
            if (options_.keep_local_changes_in_place) {
                GitError stopped = Timeout{};
                const InPlace moved = fast_forward_in_place(context, top(), stopped);
                if (moved != InPlace::Refused) {
                    observe(PullStep::Rebase, started);
                    report_.head_after = commit_of(git_, dirs_, "HEAD").value_or("");
                }
                if (moved == InPlace::Moved) {
                    return succeeded();
                }
                // A stash and a rebase would meet the same slow checkout
                // and take the limit again, and the stash would hold what
                // the stopped merge wrote.
                if (moved == InPlace::Stopped) {
                    report_.fast_forward_stopped = true;
                    return failed(PullStep::Rebase, std::move(stopped));
                }
            }
            step(PullStep::Stash, [&] {
                report_.stash_commit = stash_changes(git_, dirs_);
                return 0;
            });
        }
        GitResult rebased = step(PullStep::Rebase, [&] { return rebase_onto_fetched(context); });
        report_.head_after = commit_of(git_, dirs_, "HEAD").value_or("");
        if (!rebased) {
            return failed(PullStep::Rebase, std::move(rebased).error());
        }
        if (kind_ == RunKind::Pull && options_.restore_local_changes && report_.stash_commit) {
            report_.restore = step(PullStep::Restore, [&] {
                return restore_local_changes(git_, top(), *report_.stash_commit);
            });
        }
        return succeeded();
    }

  private:
    using Clock = std::chrono::steady_clock;

    const fs::path& worktree() const { return git_.worktree(); }

    // The top of the working copy: found on disk by the checks, else asked
    // of git once; empty when git cannot say.
    const fs::path& top() {
        if (top_.empty()) {
            if (const GitResult said = git_({"rev-parse", "--show-toplevel"})) {
                top_ = path_from_utf8(*said);
            }
        }
        return top_;
    }

    void observe(PullStep which, Clock::time_point started) const {
        if (options_.on_step) {
            options_.on_step(which, Clock::now() - started);
        }
    }

    template <typename Step>
    std::invoke_result_t<Step&&> step(PullStep which, Step&& body) {
        const auto started = Clock::now();
        auto outcome = std::forward<Step>(body)();
        observe(which, started);
        return outcome;
    }

    // Every refusal, before the lock: the arguments, the repository, and
    // the branch checked out.
    std::optional<CheckStop> checks() {
        if (auto refused = argument_refusal(branch_, worktree())) {
            return CheckStop{*std::move(refused)};
        }
        auto place = find_repository(git_);
        if (!place) {
            return CheckStop{std::move(place).error(), false};
        }
        // A bare repository has no working copy: fetching into it would
        // change it, and a rebase there can only fail.
        if (place->kind == RepositoryPlace::Kind::Bare) {
            return CheckStop{refusal(branch_, shown_path(worktree()) +
                                                  " is a bare repository, with no working copy "
                                                  "to pull into")};
        }
        dirs_ = place->dirs;
        top_ = place->top;
        // A pull on another branch than the one checked out would rebase the
        // user's branch onto the wrong remote branch; a detached HEAD would
        // be moved while the branch itself stays behind. A rebase in
        // progress (an earlier pull's, which the recovery would abort, or
        // the user's) detaches HEAD, and its state names the branch instead.
        const Operation under_way = operation_in_progress(dirs_.git_dir);
        if (under_way == Operation::Rebase) {
            const std::optional<std::string> rebasing = rebase_head_name(dirs_.git_dir);
            if (!rebasing) {
                return std::nullopt;  // checked after the recovery
            }
            head_checked_ = true;
            return branch_mismatch(branch_, *rebasing);
        }
        // The user's own operation is what they have to end, and some
        // detach HEAD while they run (a bisect at each commit it tests):
        // the recovery names it, before the HEAD it leaves would be named.
        if (under_way != Operation::None) {
            return std::nullopt;
        }
        head_checked_ = true;
        return head_mismatch(branch_, git_, dirs_);
    }

    // What the recovery stops the run with, if anything.
    std::optional<SyncReport> recover() {
        const RecoveryOutcome recovery = recover_interrupted_pull(git_, dirs_, options_.home);
        report_.aborted_earlier_rebase = recovery.aborted;
        report_.set_aside_commit = recovery.set_aside_commit;
        if (options_.describe_commits && kind_ == RunKind::Pull && report_.set_aside_commit) {
            report_.set_aside_short = short_id(git_, *report_.set_aside_commit);
        }
        if (recovery.blocking != Operation::None) {
            // The user's operation: nothing was changed.
            return refusal_of(PullStep::Recovery,
                              refusal(branch_, operation_in_progress_text(recovery.blocking,
                                                                          shown_path(worktree()))));
        }
        if (recovery.failure) {
            return failed(PullStep::Recovery, *recovery.failure);
        }
        return std::nullopt;
    }

    GitResult fetch() {
        const std::string refspec = fetch_refspec(branch_);
        return step(PullStep::Fetch, [&] { return git_({"fetch", "origin", refspec}); });
    }

    // The two-argument form stashes on every call, beside the fetch: the
    // stash touches only the working tree, the index and refs/stash, the
    // fetch only objects, FETCH_HEAD and the remote-tracking branch, and
    // each git takes its own lock files. Both have ended when this returns.
    GitResult stash_while_fetching() {
        Clock::duration stash_took{};
        auto timed_stash = [this, &stash_took] {
            const auto started = Clock::now();
            report_.stash_commit = stash_including_untracked(git_, dirs_);
            stash_took = Clock::now() - started;
        };
        auto fetching = [this] { return fetch(); };
        GitResult fetched = run_beside(timed_stash, fetching);
        if (options_.on_step) {
            options_.on_step(PullStep::Stash, stash_took);
        }
        return fetched;
    }

    // HEAD as it was is abbreviated beside the fetch, which touches none of
    // what that reads: its time is hidden in the fetch's. (Objects the fetch
    // brings could make a longer abbreviation unique only in the rarest of
    // cases, and git's own pull abbreviates after it.)
    GitResult fetch_beside_abbreviation() {
        auto abbreviate = [this] {
            if (!report_.head_before.empty()) {
                report_.head_before_short = short_id(git_, report_.head_before);
            }
        };
        auto fetching = [this] { return fetch(); };
        return run_beside(abbreviate, fetching);
    }

    // What the caller shows of a successful pull: the new HEAD abbreviated
    // and the count of new commits, beside each other (both only read).
    void describe() {
        if (!options_.describe_commits || kind_ != RunKind::Pull) {
            return;
        }
        if (report_.head_after.empty()) {
            return;
        }
        if (report_.head_after == report_.head_before) {
            report_.head_after_short = report_.head_before_short.empty()
                                           ? short_id(git_, report_.head_after)
                                           : report_.head_before_short;
            report_.new_commits = 0;
            return;
        }
        auto abbreviate = [this] { report_.head_after_short = short_id(git_, report_.head_after); };
        auto counting = [this] {
            return report_.head_before.empty()
                       ? std::nullopt
                       : new_commit_count(git_, report_.head_before, report_.head_after);
        };
        report_.new_commits = run_beside(abbreviate, counting);
    }

    SyncReport succeeded() {
        report_.result = PullResult{};
        describe();
        record(GitResult(std::string()));
        return std::move(report_);
    }

    SyncReport failed(PullStep which, GitError error) {
        report_.failed_step = which;
        report_.remote_gone = is_missing_remote(error);
        const GitResult outcome = GitResult(unexpected(error));
        report_.result = unexpected(std::move(error));
        // The two-argument form records its rebase's outcome alone.
        if (kind_ != RunKind::SpecifiedPull || which == PullStep::Rebase) {
            record(outcome);
        }
        return std::move(report_);
    }

    SyncReport checks_stopped(CheckStop stop) {
        return stop.refused ? refusal_of(PullStep::Checks, std::move(stop.error))
                            : failed(PullStep::Checks, std::move(stop.error));
    }

    // Changed nothing, and is not in the sync record; the working copy's
    // state says it was refused, except for a busy lock, whose holder
    // notes its own run.
    SyncReport refusal_of(PullStep which, GitError error) {
        report_.failed_step = which;
        report_.refused = true;
        report_.result = unexpected(std::move(error));
        if (which != PullStep::Lock) {
            note_state();
        }
        return std::move(report_);
    }

    void record(const GitResult& outcome) {
        step(PullStep::Record, [&] {
            // The two-argument form writes the record after every
            // rebase, as it always has.
            const RecordedOutcome written =
                kind_ == RunKind::SpecifiedPull
                    ? record_sync_outcome(outcome, options_.home)
                    : record_changed_sync_outcome(outcome, options_.home);
            if (written.saved) {
                report_.recorded = true;
                report_.next_attempt = written.record.next_retry_after_ts;
            } else {
                report_.record_error = written.saved.error();
            }
            note_state();
            return 0;
        });
    }

    // The working copy's own state (working_copy_state.hpp), which the
    // specified two-argument form leaves alone.
    void note_state() const {
        if (kind_ == RunKind::SpecifiedPull || dirs_.git_dir.empty()) {
            return;
        }
        note_run_in_state(dirs_.git_dir, top_.empty() ? worktree() : top_,
                          kind_ == RunKind::Sync ? "sync" : "pull", report_);
    }

    RunKind kind_;
    std::string_view branch_;
    const PullBranchOptions& options_;
    const SyncBranchOptions* sync_;
    GitRunner git_;
    GitDirs dirs_;
    fs::path top_;  // of the working copy, when found on disk
    bool head_checked_ = false;
    SyncReport report_;
};

}  // namespace

std::string_view step_name(PullStep step) {
    switch (step) {
        case PullStep::Checks:
            return "checks";
        case PullStep::Lock:
            return "lock";
        case PullStep::Recovery:
            return "recovery";
        case PullStep::Commit:
            return "commit";
        case PullStep::Stash:
            return "stash";
        case PullStep::Fetch:
            return "fetch";
        case PullStep::Rebase:
            return "rebase";
        case PullStep::Restore:
            return "restore";
        case PullStep::Merge:
            return "merge";
        case PullStep::Push:
            return "push";
        case PullStep::Record:
            return "record";
    }
    return "?";
}

SyncReport run_steps(RunKind kind, std::string_view branch, const fs::path& worktree,
                     const PullBranchOptions& options, const SyncBranchOptions* sync) {
    return StepRun(kind, branch, worktree, options, sync).run();
}

PullReport pull_branch(std::string_view branch, const fs::path& worktree,
                       const PullBranchOptions& options) {
    return run_steps(RunKind::Pull, branch, worktree, options, nullptr);
}

PullResult pull_branch(std::string_view branch, const fs::path& worktree) {
    return run_steps(RunKind::SpecifiedPull, branch, worktree, PullBranchOptions{}, nullptr).result;
}

}  // namespace qel
