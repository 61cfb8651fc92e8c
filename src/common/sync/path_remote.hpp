#pragma once

// A remote that is a path on this machine (a directory, a drive, a share;
// written plainly or as a file:// URL) whose repository is not there when a
// transfer runs. git says the same words, "does not appear to be a git
// repository", for a drive or share that is not mounted right now and for a
// repository that was deleted; only the first comes back by itself, and
// from here the two cannot be told apart. Both are taken as a remote that
// is away, like a network that is down, so that a watch asks again each
// period and syncs as soon as the drive is back. A path that is there but
// holds no repository keeps git's words (a person must look).
//
// Calling sequence: explain_absent_path_remote on the result of a transfer
// (fetch, push) through the runner; only a failure with git's words costs
// anything (one `git remote get-url`, no network). Threads: as the runner.

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "git_runner.hpp"

namespace qel {

// The path a remote URL names when git takes it as a local path, by git's
// own rule: a file:// URL, or text without a colon before its first slash
// (so "host:dir" is ssh), or one starting with a drive letter ("C:\dir",
// "C:/dir") where paths have drive letters. A relative path is taken from
// `base`, the working copy git runs in. None for every other URL.
std::optional<std::filesystem::path> local_path_of_remote(std::string_view url,
                                                          const std::filesystem::path& base);

// `result` as it is, unless it is git's "does not appear to be a git
// repository" for the remote named in `transfer_args` (the first argument
// after the command that is no option) and that remote is a local path
// where nothing is: then a Nonzero whose words say that the remote's path is
// not there now, which failure_kind_of counts as the network's.
GitResult explain_absent_path_remote(const GitRunner& git, std::span<const GitArg> transfer_args,
                                     GitResult result);

}  // namespace qel
