#include <qel_sync/sync/sync_branch.hpp>

#include <utility>

#include "conflict_copy.hpp"
#include "conflict_note.hpp"
#include "git_dir.hpp"
#include "host_name.hpp"
#include "run_steps.hpp"
#include "sync_round.hpp"
#include "timestamp.hpp"

namespace qel {

namespace fs = std::filesystem;

Result<void, RoundFailure> sync_steps(const RunContext& run, const SyncBranchOptions& options,
                                      const PullBranchOptions::StepObserver& observe) {
    const std::string host = host_name();
    const std::string now = now_rfc3339();
    const RoundSettings settings{
        run.branch,
        CommitSettings{options.message.value_or(default_commit_message()), options.max_file_size,
                       options.settle, options.settle_bound},
        CopyNaming{file_name_safe_host(host), compact_utc_stamp(now)},
        "qel-sync: merged origin/" + std::string(run.branch) + " on " + host + " at " + now,
        options.pause_before_push_retry};
    auto round = run_sync_round(run.git, run.dirs, settings, run.report, observe);
    if (!round) {
        return round;
    }
    write_conflict_note(run.dirs.git_dir, run.report.conflicts);
    return {};
}

namespace {

constexpr std::pair<SyncConflict::Kind, std::string_view> kKindNames[] = {
    {SyncConflict::Kind::EditedOnBothSides, "edited-on-both-sides"},
    {SyncConflict::Kind::AddedOnBothSides, "added-on-both-sides"},
    {SyncConflict::Kind::LinkAndFile, "link-and-file"},
    {SyncConflict::Kind::FileAndFolder, "file-and-folder"},
    {SyncConflict::Kind::RenamedToTwoNames, "renamed-to-two-names"},
    {SyncConflict::Kind::DeletedHereChangedThere, "deleted-here-changed-there"},
    {SyncConflict::Kind::ChangedHereDeletedThere, "changed-here-deleted-there"},
    {SyncConflict::Kind::MovedWithRenamedFolder, "moved-with-renamed-folder"},
};

}  // namespace

std::string_view conflict_kind_name(SyncConflict::Kind kind) {
    for (const auto& [known, name] : kKindNames) {
        if (known == kind) {
            return name;
        }
    }
    return "edited-on-both-sides";
}

std::optional<SyncConflict::Kind> conflict_kind_from_name(std::string_view name) {
    for (const auto& [kind, known] : kKindNames) {
        if (known == name) {
            return kind;
        }
    }
    return std::nullopt;
}

std::vector<SyncConflict> last_sync_conflicts(const fs::path& worktree) {
    const RepositoryPlace place = locate_repository(worktree);
    if (place.kind != RepositoryPlace::Kind::WorkingCopy) {
        return {};
    }
    return read_conflict_note(place.dirs.git_dir);
}

SyncReport sync_branch(std::string_view branch, const fs::path& worktree,
                       const SyncBranchOptions& options) {
    SyncReport report = run_steps(RunKind::Sync, branch, worktree, options.pull, &options);
    if (!report.result) {
        report.failure_kind = failure_kind_of(report.result.error());
    }
    return report;
}

}  // namespace qel
