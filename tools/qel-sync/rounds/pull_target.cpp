#include "rounds/pull_target.hpp"

#include <filesystem>
#include <utility>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/sync/checked_out_branch.hpp>

#include "command_line/arguments.hpp"
#include "output/error_text.hpp"
#include "output/shown_text.hpp"

namespace qel::cli {

Duration git_limit(std::chrono::seconds timeout) {
    return Duration::from_secs(static_cast<std::uint64_t>(timeout.count()));
}

Result<PullTarget, std::string> resolve_pull_target(const PullOptions& options) {
    PullTarget target;
    if (options.directory) {
        target.directory = path_from_argument(*options.directory);
        target.shown = *options.directory;
    } else {
        target.directory = std::filesystem::current_path();
        target.shown = path_as_text(target.directory);
    }
    target.timeout = options.timeout;
    target.restore_local_changes = options.restore_local_changes;
    if (options.branch) {
        target.branch = *options.branch;
        return target;
    }
    auto branch = branch_to_pull(target.directory, git_limit(target.timeout));
    if (!branch) {
        const NoBranchToPull& none = branch.error();
        return unexpected(shown_name(target.shown) + ": " +
                          (none.git_error ? plain_words(*none.git_error) : none.why));
    }
    target.branch = std::move(branch).value();
    return target;
}

}  // namespace qel::cli
