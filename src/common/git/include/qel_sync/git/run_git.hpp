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
// started (none on PATH), Timeout when the limit ran out (git and everything
// it started are ended first), Nonzero with git's whole standard error, or Io
// when waiting for git or reading from it failed. Nothing is thrown; the call
// returns within the limit plus a short grace period on every path.
//
// git is looked up on PATH only, never beside the calling program or in the
// current directory. The child gets the caller's environment and nothing
// open but its three standard streams.
//
// Threads: any number of calls may run at once from any threads; each owns
// its child and pipes. The arguments are borrowed for the call only.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <qel_sync/git/git_error.hpp>
#include <qel_sync/result.hpp>

namespace qel {

// A time limit of whole seconds and nanoseconds (below 1,000,000,000).
struct Duration {
    std::uint64_t seconds = 0;
    std::uint32_t nanos = 0;

    static constexpr Duration from_secs(std::uint64_t s) { return Duration{s, 0}; }
    bool operator==(const Duration&) const = default;
};

// One argument for git, borrowed from the caller. Text is UTF-8; a path is
// passed in the platform's native form (bytes on POSIX, UTF-16 on Windows),
// so a directory whose name is not valid Unicode still reaches git intact.
class GitArg {
  public:
    GitArg(std::string_view text) : value_(text) {}
    GitArg(const char* text) : value_(std::string_view(text)) {}
    GitArg(const std::string& text) : value_(std::string_view(text)) {}
    GitArg(const std::filesystem::path& path) : value_(&path) {}

    bool is_path() const { return std::holds_alternative<const std::filesystem::path*>(value_); }
    std::string_view text() const { return std::get<std::string_view>(value_); }
    const std::filesystem::path& path() const {
        return *std::get<const std::filesystem::path*>(value_);
    }

  private:
    std::variant<std::string_view, const std::filesystem::path*> value_;
};

using GitResult = Result<std::string, GitError>;

// Runs `git` with `args`, feeding it `input` when
// given, and terminating it (with everything it started) when `limit` runs
// out. Returns git's standard output decoded with replacement and trimmed of
// Unicode white space, or a GitError. Returns within the limit plus a short
// grace period on every path.
// git is found through the search path alone on every platform, never in
// the calling program's directory or (unless PATH names it) the current
// directory, so a git planted there does not run: on Windows the first
// git.exe that is a regular file in the absolute entries of PATH, in order
// (empty and relative entries are skipped); on POSIX posix_spawnp's search
// of PATH. No git found gives SpawnFailed.
GitResult run_git(std::span<const GitArg> args, std::optional<std::string_view> input,
                  Duration limit);

// As run_git, except that an exit code from 0 up to `highest_success`
// (at least 0) counts as success and gives git's standard output: some git
// commands end with 1 to say what they found (`git merge-tree --write-tree`
// found conflicts) while their output is still the answer.
GitResult run_git_up_to_exit(std::span<const GitArg> args, std::optional<std::string_view> input,
                             Duration limit, int highest_success);

inline GitResult run_git(std::initializer_list<GitArg> args, std::optional<std::string_view> input,
                         Duration limit) {
    return run_git(std::span<const GitArg>(args.begin(), args.size()), input, limit);
}

}  // namespace qel
