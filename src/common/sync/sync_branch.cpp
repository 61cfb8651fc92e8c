#include <qel_sync/sync/sync_branch.hpp>

#include <utility>

#include "conflict_copy.hpp"
#include "conflict_note.hpp"
#include "git_dir.hpp"
#include "host_name.hpp"
#include "pull_extension.hpp"
#include "sync_round.hpp"
#include "timestamp.hpp"

namespace qel {

namespace {

namespace fs = std::filesystem;

// The sync's own steps, run by the pull inside its lock.
class SyncSteps final : public PullExtension {
  public:
    SyncSteps(std::string_view branch, const fs::path& worktree, const SyncBranchOptions& options,
              SyncReport& report)
        : branch_(branch), worktree_(worktree), options_(options), report_(report) {}

    GitResult run_inside_lock(const GitDirs& dirs) override {
        const std::string host = host_name();
        const std::string now = now_rfc3339();
        RoundSettings settings{
            branch_,
            CommitSettings{options_.message.value_or(default_commit_message()),
                           options_.max_file_size, options_.pull.step_limit, options_.settle,
                           options_.settle_bound},
            CopyNaming{file_name_safe_host(host), compact_utc_stamp(now)},
            "qel-sync: merged origin/" + std::string(branch_) + " on " + host + " at " + now,
            options_.pull.step_limit};
        auto round = run_sync_round(worktree_, dirs, settings, report_);
        if (!round) {
            failed_step_ = round.error().step;
            return unexpected(std::move(round).error().error);
        }
        write_conflict_note(dirs.git_dir, report_.conflicts);
        return std::string();
    }

    std::optional<RoundStep> failed_step() const { return failed_step_; }

  private:
    std::string_view branch_;
    const fs::path& worktree_;
    const SyncBranchOptions& options_;
    SyncReport& report_;
    std::optional<RoundStep> failed_step_;
};

}  // namespace

std::vector<SyncConflict> last_sync_conflicts(const fs::path& worktree) {
    const RepositoryPlace place = locate_repository(worktree);
    if (place.kind != RepositoryPlace::Kind::WorkingCopy) {
        return {};
    }
    return read_conflict_note(place.dirs.git_dir);
}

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
    report.failure_kind = failure_kind_of(report.result.error());
    // The pull reports its own steps; the sync's are mapped onto the
    // report's: the fetch and the merge are the pull part of a sync.
    switch (steps.failed_step().value_or(RoundStep::Fetch)) {
        case RoundStep::Commit:
            report.failed_step = SyncStep::Commit;
            break;
        case RoundStep::Push:
            report.failed_step = SyncStep::Push;
            break;
        case RoundStep::Fetch:
        case RoundStep::Integrate:
            report.failed_step = SyncStep::Pull;
            if (steps.failed_step() && !report.pull.failed_step) {
                report.pull.failed_step =
                    *steps.failed_step() == RoundStep::Fetch ? PullStep::Fetch : PullStep::Rebase;
            }
            break;
    }
    return report;
}

}  // namespace qel
