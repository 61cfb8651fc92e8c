#pragma once

// What the history commands read from git log: one commit's header in a
// form that cannot be confused with the diff output after it, the machine
// that made it, and a time a person typed read by git's date parser.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qel_sync/result.hpp>
#include <qel_sync/sync/history.hpp>

#include "git_runner.hpp"
#include "working_copy.hpp"

namespace qel {

// A record separator, then hash, commit time, author, parents and subject
// apart by unit separators; with -z git ends it with a NUL.
inline constexpr const char* kLoggedCommitFormat = "%x1e%H%x1f%ct%x1f%an%x1f%P%x1f%s";

struct LoggedCommit {
    std::string hash;
    std::chrono::sys_seconds time;
    std::string machine;
    bool merge = false;
};

// The header (record separator already taken off).
std::optional<LoggedCommit> read_logged_commit(std::string_view header);

// The host a sync's message names ("qel-sync: changes from <host> at
// <time>", "qel-sync: merged <branch> on <host> at <time>"), else `author`.
std::string machine_of(std::string_view subject, std::string_view author);

// `text` as git's date parser reads it, or a sentence when git takes it
// for no time at all (it then answers with the present moment).
Result<std::chrono::sys_seconds, std::string> time_from_words(const GitRunner& git,
                                                              std::string_view text);

// The history of `path` in the working copy's branch (see history.hpp).
Result<std::vector<FileVersion>, std::string> history_of(const WorkingCopy& copy,
                                                         const std::string& path,
                                                         Duration step_limit);

}  // namespace qel
