#include "rounds/pull_once.hpp"

#include <optional>
#include <vector>

#include <qel_sync/git/git_words.hpp>
#include <qel_sync/git/run_git.hpp>
#include <qel_sync/sync/failure_kind.hpp>
#include <qel_sync/sync/pull.hpp>
#include <qel_sync/sync/record.hpp>

#include "output/error_text.hpp"
#include "output/shown_text.hpp"
#include "rounds/git_environment.hpp"
#include "rounds/record_note.hpp"
#include "rounds/transfer_display.hpp"

namespace qel::cli {

namespace {

std::string what_changed(const PullReport& report) {
    if (report.head_after.empty()) {
        return "up to date";
    }
    if (report.head_before.empty() || report.head_before == report.head_after) {
        return "unchanged at " + report.head_after_short;
    }
    const std::optional<std::size_t> count = report.new_commits;
    const std::string commits = !count        ? "new commits"
                                : *count == 1 ? "1 new commit"
                                              : std::to_string(*count) + " new commits";
    return commits + ", " + report.head_before_short + " \u2192 " + report.head_after_short;
}

// A rebase also stops when a file changed after the stash, before a commit
// it replays (an editor saving, a tool writing): git then refuses to
// overwrite the change, which is no conflict of the commits.
bool rebase_stopped_by_local_changes(const std::string& said) {
    return git_says(said, GitSaying::WouldBeOverwritten) ||
           git_says(said, GitSaying::UnstagedChanges);
}

std::string stash_hint(const PullTarget& target) {
    return "get them back with `git -C " + pasteable_quoted(target.shown) + " stash pop`";
}

std::string pop_command(const PullTarget& target, const std::string& entry) {
    return "`git -C " + pasteable_quoted(target.shown) + " stash pop" +
           (entry == "stash@{0}" ? std::string() : " " + entry) + "`";
}

// What became of the changes the pull was asked to put back.
std::string restore_note(const PullTarget& target, const LocalChangesRestore& restore) {
    using Outcome = LocalChangesRestore::Outcome;
    const std::string& entry = restore.stash_entry;
    switch (restore.outcome) {
        case Outcome::PutBack:
            return "; local changes were put back";
        case Outcome::Conflict:
            return "; local changes do not apply cleanly on the new commits, so they stay in the "
                   "stash (" +
                   entry + ") and the working copy is left clean; " + stash_hint(target) +
                   " and settle the conflict";
        case Outcome::UntrackedClash: {
            std::string files;
            for (const std::string& name : restore.clashing_files) {
                files += (files.empty() ? "" : ", ") + shown_name(name);
            }
            const bool one = restore.clashing_files.size() == 1;
            return std::string("; local changes were not put back, as the new commits put ") +
                   (one ? "a file" : "files") + " in the place of " + files + ", " +
                   (one ? "an untracked file" : "untracked files") +
                   " here; nothing is lost: all the local changes stay in the stash (" + entry +
                   "), your version of " + files +
                   " included, and the working copy holds origin's; to put them back, move "
                   "origin's " +
                   (one ? "file" : "files") + " aside and run " + pop_command(target, entry);
        }
        case Outcome::ChangedMeanwhile:
            return "; local changes were put in the stash (" + entry +
                   ") and not put back, as files in the working copy changed during the pull; "
                   "get them back with " +
                   pop_command(target, entry);
        case Outcome::Incomplete:
            return "; local changes were put back only in part, as a file in the working copy "
                   "changed while they were; all of them stay in the stash (" +
                   entry + "), nothing is lost";
    }
    return {};
}

// The recovery of a rebase an earlier pull left stopped: what it did with
// the working copy's changes, which the user has not seen yet.
std::string recovery_note(const PullReport& report) {
    if (!report.aborted_earlier_rebase) {
        return {};
    }
    std::string note = "; the rebase an earlier pull left stopped was aborted";
    if (report.set_aside_commit) {
        note += ", and the changes in the working copy then were put in the stash as " +
                (report.set_aside_short.empty() ? report.set_aside_commit->substr(0, 7)
                                                : report.set_aside_short);
    }
    return note;
}

}  // namespace

std::function<void(PullStep, std::chrono::nanoseconds)> step_collector(
    std::vector<StepTime>& steps) {
    return [&steps](PullStep step, std::chrono::nanoseconds took) {
        steps.push_back({step, std::chrono::duration_cast<std::chrono::milliseconds>(took)});
    };
}

PullOutcome pull_once(const PullTarget& target,
                      const std::optional<std::vector<EnvironmentChange>>& git_environment) {
    PullOutcome outcome;
    PullBranchOptions options;
    options.step_limit = git_limit(target.timeout);
    options.home = target.home;
    options.on_step = step_collector(outcome.steps);
    options.git_environment = git_environment
                                  ? *git_environment
                                  : git_environment_for(target.directory, options.step_limit);
    // Changes that are to be put back anyway need not leave the files when
    // the incoming commits do not touch them.
    options.keep_local_changes_in_place = target.restore_local_changes;
    options.restore_local_changes = target.restore_local_changes;
    options.describe_commits = true;
    options.transfer_progress = stderr_transfer_display();
    const PullReport report = pull_branch(target.branch, target.directory, options);
    outcome.old_commit = report.head_before;
    outcome.new_commit = report.head_after;
    outcome.stash_commit = report.stash_commit;
    outcome.refused = report.refused;
    const std::string name = shown_name(target.shown) + ": " + shown_name(target.branch);

    if (!report.result) {
        const GitError& error = report.result.error();
        // The library has recorded the failure (not a refusal), under the
        // pull lock; the tool only says what happened.
        outcome.reason = failure_reason(error);
        outcome.failure_kind = failure_kind_of(error);
        outcome.next_retry = report.next_attempt;
        outcome.remote_gone = report.remote_gone;
        outcome.message = name + " not pulled: " +
                          with_names_shown(plain_words(error), {target.branch, target.shown}) +
                          recovery_note(report);
        if (const std::optional<std::string> advice = credential_advice(error)) {
            outcome.message += "; " + *advice;
        }
        if (report.record_error) {
            outcome.message += "; " + unrecorded_note(target.home, *report.record_error);
        }
        if (report.fast_forward_stopped) {
            outcome.message +=
                "; the fast-forward was stopped at the time limit, HEAD stays where "
                "it was and nothing was stashed: local changes are in their files";
        } else if (report.rebase_left_stopped && std::holds_alternative<Timeout>(error)) {
            outcome.message +=
                "; the rebase was stopped at the time limit and is left in "
                "progress, the next pull aborts it";
        } else if (report.rebase_left_stopped) {
            outcome.message += rebase_stopped_by_local_changes(plain_words(error))
                                   ? "; the rebase stopped because files in the working copy "
                                     "changed while it ran, and is left in progress, the next "
                                     "pull aborts it"
                                   : "; the rebase stopped on a conflict and is left in progress, "
                                     "the next pull aborts it";
        }
        if (report.stash_commit) {
            outcome.message +=
                "; local changes were put in the stash (stash@{0}), " + stash_hint(target);
        }
        return outcome;
    }

    outcome.succeeded = true;
    outcome.message = name + ": " + what_changed(report) + recovery_note(report);
    if (!report.stash_commit) {
        return outcome;
    }
    if (!target.restore_local_changes) {
        outcome.message +=
            "; local changes were put in the stash (stash@{0}), " + stash_hint(target);
        return outcome;
    }
    if (!report.restore) {
        return outcome;
    }
    outcome.message += restore_note(target, *report.restore);
    if (report.restore->outcome == LocalChangesRestore::Outcome::PutBack) {
        outcome.stash_commit.reset();
    }
    return outcome;
}

}  // namespace qel::cli
