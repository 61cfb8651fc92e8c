#pragma once

// The commit a ref (or HEAD) holds: read from the git directory's files
// where they are plain, asked of git only otherwise.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "git_dir.hpp"
#include "git_runner.hpp"

namespace qel {

// The full commit id of `ref_name` ("HEAD", or a ref under refs/heads/,
// refs/remotes/ or refs/stash); nothing when the ref does not exist or
// cannot be read.
std::optional<std::string> commit_of(const GitRunner& git, const GitDirs& dirs,
                                     std::string_view ref_name);

}  // namespace qel
