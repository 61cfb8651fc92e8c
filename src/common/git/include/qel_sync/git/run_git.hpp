#pragma once

// run_git: runs the external git once, bounded by a time limit.
//
// Calling sequence: build the arguments as GitArg (UTF-8 text, or a
// std::filesystem::path that reaches git in the platform's native form), then
// call run_git with optional standard input and a limit:
//
//     auto out = qel::run_git({"-C", worktree, "status", "--porcelain"},
//                             std::nullopt, qel::Duration::from_secs(30));
//
// What comes back: git's standard output, decoded as UTF-8 with replacement
// and trimmed of Unicode white space, when git exits with 0. Otherwise a
// GitError value (see git_error.hpp): SpawnFailed when git could not be
// started (none on PATH; the system's reason is kept in SpawnFailed::os_error),
// Timeout when the limit ran out (git and everything it started are ended
// first), Nonzero with git's whole standard error, or Io when waiting for git
// or reading from it failed, or when the system refused a thread the call
// needs (git is then ended and reaped first). Nothing is thrown; the call
// returns within the limit plus the stop grace (below) on every path.
//
// git is looked up on PATH only, never beside the calling program or in the
// current directory. The child gets nothing open but its three standard
// streams, and the caller's environment less git's repository-local
// variables, then with the changes the caller gives applied in order. The
// caller's own environment is never changed.
//
// Git runs in the repository its arguments name. A variable that points git
// at a repository would otherwise win over the caller's "-C" (a hook run by
// git, or a shell that exported GIT_DIR, passes them on), so every git
// started here has these removed, the list `git rev-parse --local-env-vars`
// prints: GIT_ALTERNATE_OBJECT_DIRECTORIES, GIT_CONFIG, GIT_OBJECT_DIRECTORY,
// GIT_DIR, GIT_WORK_TREE, GIT_IMPLICIT_WORK_TREE, GIT_GRAFT_FILE,
// GIT_INDEX_FILE, GIT_NO_REPLACE_OBJECTS, GIT_REPLACE_REF_BASE, GIT_PREFIX,
// GIT_INTERNAL_SUPER_PREFIX, GIT_SHALLOW_FILE and GIT_COMMON_DIR; and also
// GIT_NAMESPACE, which git's list leaves out but which would narrow the refs
// that a fetch from a repository on this machine sees. Kept are
// GIT_CONFIG_PARAMETERS and GIT_CONFIG_COUNT (with its GIT_CONFIG_KEY_n and
// GIT_CONFIG_VALUE_n): they carry configuration a person chose ("git -c",
// a proxy, a credential helper), not a pointer to another repository.
// A caller's own change to one of the removed names still applies.
//
// At the time limit git is first asked to stop: POSIX sends SIGTERM to its
// process group, so git removes its lock files (index.lock and the like) and
// its hooks and filters end; whatever still runs kStopGrace later is killed.
// Windows has no way to ask a console program without a console to end
// (CTRL_BREAK reaches only processes that share the caller's console, and git
// gets none), so git's job is terminated at once, and a lock file that git
// held stays behind: git then refuses the next command on that repository
// with "Unable to create '.../index.lock': File exists" until it is removed.
//
// A transfer (fetch, push) takes as long as what it moves takes over the
// link, which no fixed limit foresees: run_git_transfer bounds it by silence
// instead. git is stopped, as above, once it has written nothing on either
// stream for `silence`, or at `ceiling` after its start however much it
// writes, so that a git that trickles for ever still ends. git writes
// progress only to a terminal, so the caller asks for it with "--progress"
// where its command takes it; progress comes many times a second while data
// moves. Its standard error keeps, of each line that git redrew in place
// with carriage returns, only what stayed on the screen, so that a failure's
// words stay readable after hours of progress. A caller that shows the
// progress as it comes (a first fetch in a terminal) passes a
// TransferProgress.
//
// Threads: any number of calls may run at once from any threads; each owns
// its child and pipes. The arguments are borrowed for the call only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <qel_sync/git/git_error.hpp>
#include <qel_sync/process/environment_change.hpp>
#include <qel_sync/process/process_arg.hpp>
#include <qel_sync/result.hpp>

namespace qel {

// A time limit of whole seconds and nanoseconds (below 1,000,000,000).
struct Duration {
    std::uint64_t seconds = 0;
    std::uint32_t nanos = 0;

    static constexpr Duration from_secs(std::uint64_t s) { return Duration{s, 0}; }
    bool operator==(const Duration&) const = default;
};

// One argument for git (see process_arg.hpp): UTF-8 text, or a path passed
// in the platform's native form.
using GitArg = ProcessArg;

using GitResult = Result<std::string, GitError>;

// How long git has, after the time limit, to end by itself once asked to
// stop, before it and its whole process group are killed.
inline constexpr Duration kStopGrace{1, 500'000'000};

// Runs `git` with `args`, feeding it `input` when
// given, and stopping it (with everything it started) when `limit` runs
// out. Returns git's standard output decoded with replacement and trimmed of
// Unicode white space, or a GitError. Returns within the limit plus
// kStopGrace on every path.
// git is found through the search path alone on every platform, never in
// the calling program's directory or (unless PATH names it) the current
// directory, so a git planted there does not run: on Windows the first
// git.exe that is a regular file in the absolute entries of PATH, in order
// (empty and relative entries are skipped); on POSIX the first entry of
// PATH, in order, in which the system agrees to execute a file named git (the
// project's own search, by execvp's rules: an empty entry is the current
// directory). No git found gives SpawnFailed.
GitResult run_git(std::span<const GitArg> args, std::optional<std::string_view> input,
                  Duration limit);

// As above, with `environment` applied after the repository variables are
// removed: each change sets or removes one variable for this git alone.
GitResult run_git(std::span<const GitArg> args, std::optional<std::string_view> input,
                  Duration limit, std::span<const EnvironmentChange> environment);

// As run_git, except that an exit code from 0 up to `highest_success`
// (at least 0) counts as success and gives git's standard output: some git
// commands end with 1 to say what they found (`git merge-tree --write-tree`
// found conflicts) while their output is still the answer.
GitResult run_git_up_to_exit(std::span<const GitArg> args, std::optional<std::string_view> input,
                             Duration limit, int highest_success,
                             std::span<const EnvironmentChange> environment = {});

// As run_git, except that git's standard output comes back as the bytes git
// wrote, neither decoded nor trimmed: for the contents of files (`git
// cat-file`), where every byte counts. Standard error is decoded as always.
GitResult run_git_bytes(std::span<const GitArg> args, std::optional<std::string_view> input,
                        Duration limit, std::span<const EnvironmentChange> environment = {});

// The limits of a transfer: `silence`, the longest git may write nothing
// (the watchdog waits for the time of its last output plus this), and
// `ceiling`, the longest it may run at all, counted from its start.
struct TransferLimits {
    Duration silence;
    Duration ceiling;
};

// What a caller sees of a transfer while it runs: `begun` once git has
// started, `said` with each piece of git's standard error as it comes (the
// progress redrawn in place with carriage returns, as git draws it in a
// terminal, and whatever else git says there), `ended` once git has ended
// or been stopped, on every path after `begun`. All three are called on the
// calling thread, in that order; any may be empty.
struct TransferProgress {
    std::function<void()> begun;
    std::function<void(std::string_view)> said;
    std::function<void()> ended;
};

// As run_git without input, bounded by `limits` (see above) instead of one
// limit, and with the progress redrawn in place dropped from the standard
// error of a Nonzero. Returns within the ceiling plus kStopGrace, and within
// `silence` plus kStopGrace of git's last output, on every path. `progress`,
// when given, sees the standard error as it comes.
GitResult run_git_transfer(std::span<const GitArg> args, TransferLimits limits,
                           std::span<const EnvironmentChange> environment = {},
                           const TransferProgress* progress = nullptr);

inline GitResult run_git(std::initializer_list<GitArg> args, std::optional<std::string_view> input,
                         Duration limit) {
    return run_git(std::span<const GitArg>(args.begin(), args.size()), input, limit);
}

inline GitResult run_git(std::initializer_list<GitArg> args, std::optional<std::string_view> input,
                         Duration limit, std::span<const EnvironmentChange> environment) {
    return run_git(std::span<const GitArg>(args.begin(), args.size()), input, limit, environment);
}

inline GitResult run_git_transfer(std::initializer_list<GitArg> args, TransferLimits limits,
                                  std::span<const EnvironmentChange> environment = {},
                                  const TransferProgress* progress = nullptr) {
    return run_git_transfer(std::span<const GitArg>(args.begin(), args.size()), limits,
                            environment, progress);
}

}  // namespace qel
