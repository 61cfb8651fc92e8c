#pragma once

// The checks of `qel-sync doctor` that do not depend on the environment:
// what the working copy's tree costs a watch (inotify watches), what a sync
// will leave out (nested repositories, files over --max-file-size), a lock
// a killed git left behind, and the home directory. They read the tree and
// ask git for its status; nothing is changed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "doctor/doctor_report.hpp"

namespace qel::cli {

struct TreeCheckInput {
    std::filesystem::path directory;
    std::string shown;                           // as the fix commands name it
    std::optional<std::uint64_t> max_file_size;  // as watch --push would get it
    std::chrono::seconds limit{10};              // of each git command
};

// A lock this much older than now, with no git running in the working copy,
// was left by a git that did not end by itself.
inline constexpr std::chrono::minutes kStaleLockAge{1};

// Findings about the tree; notes go to `notes`.
std::vector<Finding> check_tree(const TreeCheckInput& input, std::vector<std::string>& notes);

// The folders a watch gives an inotify watch each: the tree's, `.git`
// excepted, symbolic links not followed.
std::uint64_t watched_folders(const std::filesystem::path& directory);

// A finding when the home cannot hold the record: a file of that name, a
// directory the user cannot write. A home that does not exist yet is made
// by the first run (or by systemd for the service), so it is none.
std::optional<Finding> check_home(const std::filesystem::path& home);

}  // namespace qel::cli
