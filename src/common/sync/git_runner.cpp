#include "git_runner.hpp"

#include <vector>

namespace qel {

GitResult GitRunner::run(std::span<const GitArg> args, Duration limit) const {
    std::vector<GitArg> full;
    full.reserve(args.size() + 2);
    full.emplace_back("-C");
    full.emplace_back(worktree_);
    full.insert(full.end(), args.begin(), args.end());
    return run_git(full, std::nullopt, limit);
}

}  // namespace qel
