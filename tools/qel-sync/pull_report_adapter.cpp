// TEMPORARY: stands in for the library's reporting pull_branch until it
// lands; deleted before the branch is finished.
#include <vector>

#include <qel_sync/sync/pull.hpp>
#include <qel_sync/tamber/settings_store.hpp>

namespace qel {

namespace {

std::string ask(const std::filesystem::path& worktree, std::initializer_list<std::string> args) {
    std::vector<GitArg> all = {"-C", worktree};
    for (const auto& a : args) {
        all.emplace_back(a);
    }
    auto out = run_git(all, std::nullopt, Duration::from_secs(30));
    return out ? *out : std::string();
}

}  // namespace

PullReport pull_branch(std::string_view branch, const std::filesystem::path& worktree,
                       const PullBranchOptions&) {
    PullReport report;
    report.head_before =
        ask(worktree, {"rev-parse", "--quiet", "--verify", "refs/heads/" + std::string(branch)});
    const std::string stash_before =
        ask(worktree, {"rev-parse", "--quiet", "--verify", "refs/stash"});
    const SyncSettings record_before = load_sync_settings();
    report.result = pull_branch(branch, worktree);
    report.head_after = ask(worktree, {"rev-parse", "--quiet", "--verify", "HEAD"});
    const std::string stash_after =
        ask(worktree, {"rev-parse", "--quiet", "--verify", "refs/stash"});
    if (!stash_after.empty() && stash_after != stash_before) {
        report.stash_commit = stash_after;
    }
    if (!report.result) {
        report.failed_step =
            load_sync_settings() != record_before ? PullStep::Rebase : PullStep::Fetch;
        if (report.failed_step == PullStep::Rebase) {
            const std::string dir = ask(
                worktree, {"rev-parse", "--path-format=absolute", "--git-path", "rebase-merge"});
            report.rebase_left_stopped = !dir.empty() && std::filesystem::exists(dir);
        }
    }
    return report;
}

}  // namespace qel
