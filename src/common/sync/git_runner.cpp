#include "git_runner.hpp"

#include <variant>
#include <vector>

#include "stale_lock.hpp"

namespace qel {

namespace {

std::vector<GitArg> in_worktree(const std::filesystem::path& worktree,
                                std::span<const GitArg> args) {
    std::vector<GitArg> full;
    full.reserve(args.size() + 2);
    full.emplace_back("-C");
    full.emplace_back(worktree);
    full.insert(full.end(), args.begin(), args.end());
    return full;
}

}  // namespace

GitResult GitRunner::run(std::span<const GitArg> args, Duration limit) const {
    const auto started = std::chrono::system_clock::now();
    return after(run_git(in_worktree(worktree_, args), std::nullopt, limit, environment_), started);
}

GitResult GitRunner::run(std::span<const GitArg> args, std::optional<std::string_view> input,
                         int highest_success) const {
    const auto started = std::chrono::system_clock::now();
    return after(run_git_up_to_exit(in_worktree(worktree_, args), input, step_limit_,
                                    highest_success, environment_),
                 started);
}

GitResult GitRunner::bytes(std::span<const GitArg> args, std::optional<std::string_view> input) const {
    const auto started = std::chrono::system_clock::now();
    return after(run_git_bytes(in_worktree(worktree_, args), input, step_limit_, environment_),
                 started);
}

GitResult GitRunner::after(GitResult result, std::chrono::system_clock::time_point started) const {
    if (index_lock_ && !result && std::holds_alternative<Timeout>(result.error())) {
        remove_lock_left_by_stopped_git(*index_lock_, started, std::chrono::system_clock::now());
    }
    return result;
}

}  // namespace qel
