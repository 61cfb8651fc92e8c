#include "push_step.hpp"

#include <optional>
#include <string>

#include "commit_count.hpp"
#include "commit_lookup.hpp"

namespace qel {

Result<std::size_t, GitError> commits_ahead(const GitRunner& git, const GitDirs& dirs,
                                            std::string_view branch) {
    const std::string local_ref = "refs/heads/" + std::string(branch);
    const std::string remote_ref = "refs/remotes/origin/" + std::string(branch);
    const std::optional<std::string> local = commit_of(git, dirs, local_ref);
    const std::optional<std::string> remote = commit_of(git, dirs, remote_ref);
    if (!local || local == remote) {
        return std::size_t{0};
    }
    if (!remote) {
        // The remote has no such branch yet: all of it is ahead.
        return count_commits(git, local_ref);
    }
    return count_commits(git, remote_ref + ".." + local_ref);
}

Result<std::size_t, GitError> push_if_ahead(const GitRunner& git, const GitDirs& dirs,
                                            std::string_view branch) {
    auto ahead = commits_ahead(git, dirs, branch);
    if (!ahead || *ahead == 0) {
        return ahead;
    }
    const std::string local_ref = "refs/heads/" + std::string(branch);
    const std::string remote_ref = "refs/remotes/origin/" + std::string(branch);
    // No '+' and no --force: a remote that moved meanwhile rejects this;
    // the sync takes it for a lost race and integrates the remote's commits
    // before it pushes again (sync_round.cpp).
    auto pushed = git({"push", "--quiet", "origin", local_ref + ":" + local_ref});
    if (!pushed) {
        return unexpected(std::move(pushed).error());
    }
    // git moves "origin/<branch>" after a push only where the remote's fetch
    // refspec covers it; the sync's own fetch names it, so it is moved here
    // when git did not, and the next sync does not push again.
    const std::optional<std::string> local = commit_of(git, dirs, local_ref);
    if (local && commit_of(git, dirs, remote_ref) != local) {
        (void)git({"update-ref", remote_ref, *local});
    }
    return ahead;
}

}  // namespace qel
