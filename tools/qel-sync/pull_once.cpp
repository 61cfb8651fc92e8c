#include "pull_once.hpp"

#include <optional>
#include <vector>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/sync/failure_kind.hpp>
#include <qel_sync/sync/pull.hpp>
#include <qel_sync/sync/record.hpp>

#include "error_text.hpp"
#include "git_environment.hpp"
#include "local_changes.hpp"
#include "record_note.hpp"
#include "shown_text.hpp"
#include "transfer_display.hpp"

namespace qel::cli {

namespace {

// The abbreviated form of each commit, as git abbreviates it in this
// repository; the first seven digits when git cannot say. `rev-parse
// --short` takes one commit per call ("Needed a single revision" else).
std::vector<std::string> short_ids(const PullTarget& target, const std::vector<std::string>& ids) {
    std::vector<std::string> shown;
    for (const std::string& id : ids) {
        const GitResult said = run_git({"-C", target.directory, "rev-parse", "--short", id},
                                       std::nullopt, git_limit(target.timeout));
        const std::string_view text = said ? std::string_view(*said) : std::string_view();
        const std::string_view line = text.substr(0, text.find('\n'));
        shown.emplace_back(!line.empty() ? std::string(line) : id.substr(0, 7));
    }
    return shown;
}

// The commits the pull brought: those of the new head that the old one did
// not have, not counting local commits that the rebase only moved (their
// changes are the same).
std::optional<std::string> new_commit_count(const PullTarget& target, const std::string& old_id,
                                            const std::string& new_id) {
    const GitResult counted = run_git({"-C", target.directory, "rev-list", "--count",
                                       "--right-only", "--cherry-pick", old_id + "..." + new_id},
                                      std::nullopt, git_limit(target.timeout));
    if (!counted || counted->empty()) {
        return std::nullopt;
    }
    return *counted;
}

std::string what_changed(const PullTarget& target, const PullReport& report) {
    if (report.head_after.empty()) {
        return "up to date";
    }
    if (report.head_before.empty() || report.head_before == report.head_after) {
        return "unchanged at " + short_ids(target, {report.head_after}).front();
    }
    const std::vector<std::string> shown =
        short_ids(target, {report.head_before, report.head_after});
    const std::optional<std::string> count =
        new_commit_count(target, report.head_before, report.head_after);
    const std::string commits = !count          ? "new commits"
                                : *count == "1" ? "1 new commit"
                                                : *count + " new commits";
    return commits + ", " + shown[0] + " \u2192 " + shown[1];
}

// A rebase also stops when a file changed after the stash, before a commit
// it replays (an editor saving, a tool writing): git then refuses to
// overwrite the change, which is no conflict of the commits.
bool rebase_stopped_by_local_changes(const std::string& said) {
    return said.find("would be overwritten by") != std::string::npos ||
           said.find("unstaged changes") != std::string::npos;
}

std::string stash_hint(const PullTarget& target) {
    return "get them back with `git -C " + pasteable_quoted(target.shown) + " stash pop`";
}

// The recovery of a rebase an earlier pull left stopped: what it did with
// the working copy's changes, which the user has not seen yet.
std::string recovery_note(const PullTarget& target, const PullReport& report) {
    if (!report.aborted_earlier_rebase) {
        return {};
    }
    std::string note = "; the rebase an earlier pull left stopped was aborted";
    if (report.set_aside_commit) {
        note += ", and the changes in the working copy then were put in the stash as " +
                short_ids(target, {*report.set_aside_commit}).front();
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
        const RecordedFailure recorded = recorded_failure(target.home);
        outcome.next_retry = recorded.next_retry;
        outcome.message = name + " not pulled: " +
                          with_names_shown(plain_words(error), {target.branch, target.shown}) +
                          recovery_note(target, report);
        if (const std::optional<std::string> advice = credential_advice(error)) {
            outcome.message += "; " + *advice;
        }
        if (recorded.unrecorded_note) {
            outcome.message += "; " + *recorded.unrecorded_note;
        }
        if (report.rebase_left_stopped && std::holds_alternative<Timeout>(error)) {
            outcome.message += "; the rebase was stopped at the time limit and is left in "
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
    outcome.message = name + ": " + what_changed(target, report) + recovery_note(target, report);
    if (!report.stash_commit) {
        return outcome;
    }
    if (!target.restore_local_changes) {
        outcome.message +=
            "; local changes were put in the stash (stash@{0}), " + stash_hint(target);
        return outcome;
    }
    switch (
        restore_local_changes(target.directory, *report.stash_commit, git_limit(target.timeout))) {
        case Restored::Yes:
            outcome.message += "; local changes were put back";
            outcome.stash_commit.reset();
            break;
        case Restored::Conflict:
            outcome.message +=
                "; local changes do not apply cleanly on the new commits, so they stay in the "
                "stash (stash@{0}) and the working copy is left clean; " +
                stash_hint(target) + " and settle the conflict";
            break;
        case Restored::NotTried:
            outcome.message +=
                "; local changes were put in the stash (stash@{0}) and not put back, as the "
                "working copy changed during the pull; " +
                stash_hint(target);
            break;
    }
    return outcome;
}

}  // namespace qel::cli
