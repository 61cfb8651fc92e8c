#include "push_step.hpp"

#include <charconv>
#include <optional>
#include <string>

#include "commit_lookup.hpp"

namespace qel {

namespace {

Result<std::size_t, GitError> count_of(GitResult answer) {
    if (!answer) {
        return unexpected(std::move(answer).error());
    }
    std::size_t count = 0;
    const std::string& text = *answer;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error != std::errc() || end != text.data() + text.size()) {
        return unexpected(GitError{Nonzero{"fatal: git rev-list gave no count: " + text + "\n"}});
    }
    return count;
}

}  // namespace

Result<std::size_t, GitError> commits_ahead(const std::filesystem::path& worktree,
                                            const GitDirs& dirs, std::string_view branch,
                                            Duration limit) {
    const std::string local_ref = "refs/heads/" + std::string(branch);
    const std::string remote_ref = "refs/remotes/origin/" + std::string(branch);
    const std::optional<std::string> local = commit_of(worktree, dirs, local_ref, limit);
    const std::optional<std::string> remote = commit_of(worktree, dirs, remote_ref, limit);
    if (!local || local == remote) {
        return std::size_t{0};
    }
    if (!remote) {
        // The remote has no such branch yet: all of it is ahead.
        return count_of(
            run_git({"-C", worktree, "rev-list", "--count", local_ref, "--"}, std::nullopt, limit));
    }
    return count_of(
        run_git({"-C", worktree, "rev-list", "--count", remote_ref + ".." + local_ref, "--"},
                std::nullopt, limit));
}

Result<std::size_t, GitError> push_if_ahead(const std::filesystem::path& worktree,
                                            const GitDirs& dirs, std::string_view branch,
                                            Duration limit) {
    auto ahead = commits_ahead(worktree, dirs, branch, limit);
    if (!ahead || *ahead == 0) {
        return ahead;
    }
    const std::string local_ref = "refs/heads/" + std::string(branch);
    const std::string remote_ref = "refs/remotes/origin/" + std::string(branch);
    // No '+' and no --force: a remote that moved meanwhile rejects this,
    // and the next sync pulls its commits first.
    auto pushed = run_git(
        {"-C", worktree, "push", "--quiet", "--no-progress", "origin", local_ref + ":" + local_ref},
        std::nullopt, limit);
    if (!pushed) {
        return unexpected(std::move(pushed).error());
    }
    // git moves "origin/<branch>" after a push only where the remote's fetch
    // refspec covers it; the sync's own fetch names it, so it is moved here
    // when git did not, and the next sync does not push again.
    const std::optional<std::string> local = commit_of(worktree, dirs, local_ref, limit);
    if (local && commit_of(worktree, dirs, remote_ref, limit) != local) {
        (void)run_git({"-C", worktree, "update-ref", remote_ref, *local}, std::nullopt, limit);
    }
    return ahead;
}

}  // namespace qel
