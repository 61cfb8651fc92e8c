#pragma once

// The working copy a person's command names (conflicts, resolve, history,
// restore): its top and git directory from git's own answer, and the path a
// person typed turned into the '/'-separated path git knows it by.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <qel_sync/result.hpp>

#include "git_runner.hpp"

namespace qel {

struct WorkingCopy {
    std::filesystem::path top;
    std::filesystem::path git_dir;  // absolute
};

// The working copy `from` is in; a plain sentence when it is none (no
// repository, a bare one, no git).
Result<WorkingCopy, std::string> find_working_copy(const std::filesystem::path& from,
                                                   Duration step_limit);

// `given` (relative to `from`, or absolute) as a path relative to the top,
// '/'-separated; the path need not exist (a deleted file is named too). A
// path outside the working copy, or inside its git directory, is refused.
Result<std::string, std::string> path_in_working_copy(const WorkingCopy& copy,
                                                      const std::filesystem::path& from,
                                                      std::string_view given);

// A path a person named, with the working copy it is in: find_working_copy
// and then path_in_working_copy, as every command on one file begins.
struct NamedPath {
    WorkingCopy copy;
    std::string path;  // relative to the top, '/'-separated
};
Result<NamedPath, std::string> find_named_path(const std::filesystem::path& from,
                                               std::string_view given, Duration step_limit);

// The file system's path of `relative` ('/'-separated, under the top).
std::filesystem::path on_disk(const WorkingCopy& copy, std::string_view relative);

// Whether anything is at `path`: a file, a folder, or a link, whether or
// not what it points to exists (a link's copy holds a link).
bool entry_present(const std::filesystem::path& path);

// A path as '/'-separated UTF-8.
std::string generic_utf8(const std::filesystem::path& path);

// git's failure as a sentence: its own message where it wrote one.
std::string git_problem(const GitError& error);

// The lines of `text` split at '\0' (git's -z output), without empty ones.
std::vector<std::string> nul_separated(std::string_view text);

}  // namespace qel
