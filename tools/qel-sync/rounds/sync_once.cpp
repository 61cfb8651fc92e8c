#include "rounds/sync_once.hpp"

#include <algorithm>

#include <qel_sync/sync/record.hpp>
#include <qel_sync/sync/sync_branch.hpp>

#include "output/conflict_words.hpp"
#include "output/error_text.hpp"
#include "output/shown_text.hpp"
#include "rounds/git_environment.hpp"
#include "rounds/record_note.hpp"
#include "rounds/transfer_display.hpp"

namespace qel::cli {

namespace {

// As many digits as git shows by default; the full id would only crowd the
// line, and asking git for its shortest unique form costs a process.
constexpr std::size_t kShortHash = 7;

std::string conflict_text(const std::vector<SyncConflict>& conflicts) {
    std::string text;
    for (const SyncConflict& conflict : conflicts) {
        text += text.empty() ? "; conflicts: " : ", ";
        text += conflict_words(conflict);
    }
    return text;
}

const char* why_text(SyncLeftOut::Why why) {
    switch (why) {
        case SyncLeftOut::Why::OwnRepository:
            return "holds a repository of its own";
        case SyncLeftOut::Why::TooLarge:
            return "larger than the size limit";
        case SyncLeftOut::Why::BeingWritten:
            return "still being written";
        case SyncLeftOut::Why::CannotAdd:
            break;
    }
    return "git could not read it";
}

// A sync that finds thousands of young files (a build, an unpacked
// archive) must still give a line a person can read.
std::string left_out_text(const std::vector<SyncLeftOut>& left_out) {
    std::string text;
    const std::size_t named = std::min(left_out.size(), kLeftOutNamedOnALine);
    for (std::size_t i = 0; i < named; ++i) {
        text += text.empty() ? "; not committed: " : ", ";
        text += "'" + shown_name(left_out[i].path) + "' (" + why_text(left_out[i].why) + ")";
    }
    if (named < left_out.size()) {
        text += ", and " + with_thousands(left_out.size() - named) + " more";
    }
    return text;
}

}  // namespace

std::string with_thousands(std::size_t count) {
    const std::string digits = std::to_string(count);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            text += ',';
        }
        text += digits[i];
    }
    return text;
}

std::string counted(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

PullOutcome sync_once(const PullTarget& target, const SyncChoices& choices,
                      const std::optional<std::vector<EnvironmentChange>>& git_environment) {
    SyncBranchOptions options;
    options.pull.step_limit = git_limit(target.timeout);
    options.pull.home = target.home;
    options.message = choices.message;
    options.max_file_size = choices.max_file_size;
    PullOutcome outcome;
    options.pull.on_step = step_collector(outcome.steps);
    options.pull.git_environment =
        git_environment ? *git_environment
                        : git_environment_for(target.directory, options.pull.step_limit);
    options.settle = choices.settle;
    options.pull.transfer_progress = stderr_transfer_display();
    const SyncReport report = sync_branch(target.branch, target.directory, options);

    outcome.from_sync = true;
    outcome.conflicts = report.conflicts;
    outcome.left_out = report.left_out;
    outcome.failure_kind = report.failure_kind;
    outcome.refused = report.refused;
    outcome.old_commit = report.head_before;
    outcome.new_commit = report.head_after;
    outcome.stash_commit = report.set_aside_commit;
    if (!report.result) {
        const GitError& error = report.result.error();
        // The library has recorded the failure (not a refusal), under the
        // pull lock; the tool only says what happened.
        outcome.reason = failure_reason(error);
        outcome.next_retry = report.next_attempt;
        outcome.remote_gone = report.remote_gone;
        outcome.message = shown_name(target.shown) + ": " + shown_name(target.branch) +
                          " not synced: " + plain_words(error);
        if (const std::optional<std::string> advice = credential_advice(error)) {
            outcome.message += "; " + *advice;
        }
        if (report.record_error) {
            outcome.message += "; " + unrecorded_note(target.home, *report.record_error);
        }
        outcome.message += left_out_text(report.left_out);
        return outcome;
    }
    outcome.succeeded = true;
    outcome.message = shown_name(target.shown) + ": " + shown_name(target.branch) + ": committed " +
                      counted(report.committed_files, "file", "files") + ", pulled " +
                      counted(report.pulled_commits, "commit", "commits") + ", pushed " +
                      counted(report.pushed_commits, "commit", "commits");
    if (!report.head_after.empty()) {
        outcome.message += ", at " + report.head_after.substr(0, kShortHash);
    }
    outcome.message += conflict_text(report.conflicts) + left_out_text(report.left_out);
    return outcome;
}

}  // namespace qel::cli
