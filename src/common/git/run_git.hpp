#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "git/git_error.hpp"
#include "result.hpp"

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

inline GitResult run_git(std::initializer_list<GitArg> args, std::optional<std::string_view> input,
                         Duration limit) {
    return run_git(std::span<const GitArg>(args.begin(), args.size()), input, limit);
}

}  // namespace qel
