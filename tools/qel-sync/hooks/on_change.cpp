#include "hooks/on_change.hpp"

#include "output/error_text.hpp"

namespace qel::cli {

bool pull_moved_head(const PullOutcome& outcome) {
    return outcome.succeeded && !outcome.old_commit.empty() && !outcome.new_commit.empty() &&
           outcome.old_commit != outcome.new_commit;
}

HookRun on_change_run(const AfterPullOptions& options, const PullTarget& target,
                      const PullOutcome& outcome) {
    HookRun run;
    run.command = options.on_change;
    run.directory = target.directory;
    run.directory_variable = "QEL_SYNC_WORKTREE";
    run.environment = {
        {"QEL_SYNC_BRANCH", target.branch},
        {"QEL_SYNC_OLD_COMMIT", outcome.old_commit},
        {"QEL_SYNC_NEW_COMMIT", outcome.new_commit},
    };
    run.time_limit = options.on_change_timeout;
    // With --json standard output carries JSON lines and nothing else.
    run.output_to_stderr = options.json;
    return run;
}

std::optional<HookOutcome> run_on_change(const AfterPullOptions& options, const PullTarget& target,
                                         const PullOutcome& outcome) {
    if (options.on_change.empty() || !pull_moved_head(outcome)) {
        return std::nullopt;
    }
    return run_hook(on_change_run(options, target, outcome));
}

std::string on_change_failure_line(const AfterPullOptions& options, const PullTarget& target,
                                   const HookOutcome& outcome) {
    if (outcome.succeeded()) {
        return {};
    }
    return printable(target.shown + ": on-change command failed: " +
                     describe_hook_failure(outcome, options.on_change_timeout));
}

}  // namespace qel::cli
