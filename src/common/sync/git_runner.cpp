#include "git_runner.hpp"

#include <vector>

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
    return run_git(in_worktree(worktree_, args), std::nullopt, limit, environment_);
}

GitResult GitRunner::run(std::span<const GitArg> args, std::optional<std::string_view> input,
                         int highest_success) const {
    return run_git_up_to_exit(in_worktree(worktree_, args), input, step_limit_, highest_success,
                              environment_);
}

}  // namespace qel
