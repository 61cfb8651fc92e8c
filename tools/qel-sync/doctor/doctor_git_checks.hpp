#pragma once

// The checks of `qel-sync doctor` that depend on the environment git runs
// in: git itself, the identity for commits, the remote, commit signing.
// run_doctor.cpp runs them once in the doctor's own environment and once in
// the service's, where that differs.
//
// Each check runs real git, bounded by the limit given, told never to
// prompt (git_environment.hpp), and writes nothing to the repository: the
// signing test writes its one object into a temporary object directory.
// Failures are findings, never errors of the doctor.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qel_sync/git/run_git.hpp>

#include "doctor/doctor_report.hpp"
#include "service/service_environment.hpp"

namespace qel::cli {

struct GitVersion {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    auto operator<=>(const GitVersion&) const = default;
};

// pull (and so watch) finds git's state files with `git rev-parse
// --path-format=absolute`, history lists with `git log --diff-merges`: both
// came with git 2.31.
inline constexpr GitVersion kPullGitVersion{2, 31, 0};
// sync and watch --push merge with `git merge-tree --write-tree`, and
// resolve and restore end with a sync.
inline constexpr GitVersion kSyncGitVersion{2, 38, 0};

// The version in the first line of `git --version` ("git version 2.39.2",
// "git version 2.45.1.windows.1", "git version 2.39.3 (Apple Git-146)");
// nothing when it holds none.
std::optional<GitVersion> parse_git_version(std::string_view text);

// One environment to check in: the changes from the doctor's own and the
// variables that result.
struct CheckedEnvironment {
    std::vector<EnvironmentChange> changes;
    Variables variables;
    bool service = false;  // the systemd user manager's
};

struct GitCheckInput {
    std::filesystem::path directory;
    std::string shown;  // the working copy as the fix commands name it
    std::chrono::seconds limit{10};
    Variables own;  // the doctor's own environment (whole_environment())
};

std::vector<Finding> check_git(const GitCheckInput& input, const CheckedEnvironment& environment);

}  // namespace qel::cli
