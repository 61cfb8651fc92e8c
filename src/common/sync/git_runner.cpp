#include "git_runner.hpp"

#include <variant>
#include <vector>

#include "path_remote.hpp"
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

bool is_transfer(std::span<const GitArg> args) {
    return !args.empty() && !args[0].is_path() &&
           (args[0].text() == "fetch" || args[0].text() == "push");
}

// "--progress" right after the command, so that an option the caller
// gives later ("--no-progress") still wins. A fetch of fewer objects than
// fetch.unpackLimit (100) unpacks them with unpack-objects, which reports
// no progress to anything but a terminal: a few large files would arrive in
// silence. With the limit at 1 every fetch is kept as a pack by index-pack,
// which reports each object and, each second while data comes, the bytes.
std::vector<GitArg> with_progress(const std::filesystem::path& worktree,
                                  std::span<const GitArg> args) {
    std::vector<GitArg> full = in_worktree(worktree, {});
    if (args[0].text() == "fetch") {
        full.insert(full.end(), {"-c", "fetch.unpackLimit=1"});
    }
    full.push_back(args[0]);
    full.emplace_back("--progress");
    full.insert(full.end(), args.begin() + 1, args.end());
    return full;
}

Duration longer(Duration a, Duration b) {
    return a.seconds > b.seconds || (a.seconds == b.seconds && a.nanos > b.nanos) ? a : b;
}

}  // namespace

GitResult GitRunner::run(std::span<const GitArg> args, Duration limit) const {
    const auto started = std::chrono::system_clock::now();
    if (is_transfer(args)) {
        const TransferLimits limits{limit, longer(kTransferCeiling, limit)};
        const bool watched = progress_.begun || progress_.said || progress_.ended;
        GitResult result = run_git_transfer(with_progress(worktree_, args), limits, environment_,
                                            watched ? &progress_ : nullptr);
        return after(explain_absent_path_remote(*this, args, std::move(result)), started);
    }
    return after(run_git(in_worktree(worktree_, args), std::nullopt, limit, environment_), started);
}

GitResult GitRunner::run(std::span<const GitArg> args, std::optional<std::string_view> input,
                         int highest_success) const {
    const auto started = std::chrono::system_clock::now();
    return after(run_git_up_to_exit(in_worktree(worktree_, args), input, step_limit_,
                                    highest_success, environment_),
                 started);
}

GitResult GitRunner::bytes(std::span<const GitArg> args,
                           std::optional<std::string_view> input) const {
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
