#include "sync_once.hpp"

#include <qel_sync/sync/sync_branch.hpp>
#include <qel_sync/tamber/settings_store.hpp>

#include "error_text.hpp"

namespace qel::cli {

namespace {

// As many digits as git shows by default; the full id would only crowd the
// line, and asking git for its shortest unique form costs a process.
constexpr std::size_t kShortHash = 7;

}  // namespace

std::string counted(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

PullOutcome sync_once(const PullTarget& target, const SyncChoices& choices) {
    SyncBranchOptions options;
    options.message = choices.message;
    options.max_file_size = choices.max_file_size;
    const SyncReport report = sync_branch(target.branch, target.directory, options);

    PullOutcome outcome;
    outcome.old_commit = report.pull.head_before;
    outcome.new_commit = report.head_after;
    outcome.stash_commit = report.pull.set_aside_commit;
    if (!report.result) {
        outcome.message = target.shown + ": " + target.branch +
                          " not synced: " + plain_words(report.result.error());
        // Refusals and a busy lock are not recorded: the record then speaks
        // of an earlier failure, not of this one.
        const bool recorded = report.failed_step != SyncStep::Pull ||
                              report.pull.failed_step == PullStep::Fetch ||
                              report.pull.failed_step == PullStep::Rebase;
        if (recorded) {
            const SyncSettings record = load_sync_settings();
            outcome.reason = record.last_failure_reason.value_or("");
            outcome.next_retry = record.next_retry_after_ts;
        }
        return outcome;
    }
    outcome.succeeded = true;
    outcome.message = target.branch + ": committed " +
                      counted(report.committed_files, "file", "files") + ", pulled " +
                      counted(report.pulled_commits, "commit", "commits") + ", pushed " +
                      counted(report.pushed_commits, "commit", "commits");
    if (!report.head_after.empty()) {
        outcome.message += ", at " + report.head_after.substr(0, kShortHash);
    }
    return outcome;
}

}  // namespace qel::cli
