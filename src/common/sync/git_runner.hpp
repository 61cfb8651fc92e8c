#pragma once

// The one way a pull or a sync starts git: every command runs in the
// working copy it was given ("-C <worktree>", so the repository is always
// named) and within the run's step limit. Keeping every command of a run
// behind this one object means what every git of the run must get (its
// limit; the environment changes a caller asks for) is set in one place.
//
// A transfer (a command that starts with "fetch" or "push") is bounded by
// silence instead: it runs with "--progress" and is stopped only when git
// has written nothing for the step limit, or kTransferCeiling after its
// start (the step limit when that is longer), so that a first fetch of a
// large history over a slow link completes while a hanging one still ends
// (see run_git_transfer). A fetch also gets "-c fetch.unpackLimit=1": it
// keeps what it receives as a pack, since git's unpacking of a small fetch
// into loose objects reports no progress. A transfer that fails because its
// remote is a local path where nothing is now (a drive or share not
// mounted) says so in words a watch takes as the network's (see
// path_remote.hpp). A transfer's progress goes, as it comes, to the
// runner's TransferProgress, when it has one.
//
// Threads: the object is immutable once made; any thread may run git
// through it at once.

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <qel_sync/git/run_git.hpp>

namespace qel {

// The longest a transfer may run however much it writes: a first fetch of a
// few hundred megabytes over a link of 20 KB/s takes about that.
inline constexpr Duration kTransferCeiling = Duration::from_secs(6 * 60 * 60);

class GitRunner {
  public:
    GitRunner(std::filesystem::path worktree, Duration step_limit,
              std::vector<EnvironmentChange> environment = {}, TransferProgress progress = {})
        : worktree_(std::move(worktree)),
          step_limit_(step_limit),
          environment_(std::move(environment)),
          progress_(std::move(progress)) {}

    const std::filesystem::path& worktree() const { return worktree_; }

    // From now on, a git this runs that ends at its time limit has the
    // working copy's index lock (`index_lock`) removed after it when that
    // git left it (see stale_lock.hpp for the rule), before the next git
    // runs. Only for the holder of the pull lock, and before the runner is
    // shared with another thread.
    void clear_index_lock_after_timeouts(std::filesystem::path index_lock) {
        index_lock_ = std::move(index_lock);
    }
    Duration step_limit() const { return step_limit_; }

    // git -C <worktree> <args>, bounded by the step limit (for a transfer,
    // its silence).
    GitResult operator()(std::initializer_list<GitArg> args) const {
        return run(std::span<const GitArg>(args.begin(), args.size()), step_limit_);
    }
    GitResult operator()(std::span<const GitArg> args) const { return run(args, step_limit_); }

    // The same with a limit of its own, for a command that must not wait as
    // long as the others may (for a transfer, its silence).
    GitResult run(std::span<const GitArg> args, Duration limit) const;

    // The same with standard input (never a transfer), and with exit codes up to
    // `highest_success` taken as success: some commands end with 1 to say
    // what they found (`merge-tree --write-tree`: conflicts) while their
    // output is still the answer.
    GitResult run(std::span<const GitArg> args, std::optional<std::string_view> input,
                  int highest_success = 0) const;
    GitResult run(std::initializer_list<GitArg> args, std::optional<std::string_view> input,
                  int highest_success = 0) const {
        return run(std::span<const GitArg>(args.begin(), args.size()), input, highest_success);
    }

    // The same, with git's standard output as the bytes git wrote (see
    // run_git_bytes): for file contents.
    GitResult bytes(std::span<const GitArg> args, std::optional<std::string_view> input) const;
    GitResult bytes(std::initializer_list<GitArg> args,
                    std::optional<std::string_view> input) const {
        return bytes(std::span<const GitArg>(args.begin(), args.size()), input);
    }

    // A runner for the same working copy and limit whose gits also get
    // `more` (after this one's own changes).
    GitRunner with_environment(std::vector<EnvironmentChange> more) const {
        GitRunner copy = *this;
        copy.environment_.insert(copy.environment_.end(), std::make_move_iterator(more.begin()),
                                 std::make_move_iterator(more.end()));
        return copy;
    }

  private:
    std::filesystem::path worktree_;
    Duration step_limit_;
    std::vector<EnvironmentChange> environment_;  // for every git this runs
    TransferProgress progress_;                   // for every transfer
    std::optional<std::filesystem::path> index_lock_;

    GitResult after(GitResult result, std::chrono::system_clock::time_point started) const;
};

}  // namespace qel
