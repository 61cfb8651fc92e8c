/*
 * Supplies the removals that run_git_with puts ahead of its caller's own environment changes, so
 * that git does not take its repository from variables inherited from the calling process.
 */
#include "repository_environment.hpp"

#include <array>

namespace qel {

std::span<const EnvironmentChange> repository_variable_removals() {
    // `git rev-parse --local-env-vars` of git 2.39, less GIT_CONFIG_PARAMETERS
    // and GIT_CONFIG_COUNT, and with GIT_NAMESPACE (see run_git.hpp).
    static const std::array<EnvironmentChange, 15> removals{{
        {"GIT_NAMESPACE", std::nullopt},
        {"GIT_ALTERNATE_OBJECT_DIRECTORIES", std::nullopt},
        {"GIT_CONFIG", std::nullopt},
        {"GIT_OBJECT_DIRECTORY", std::nullopt},
        {"GIT_DIR", std::nullopt},
        {"GIT_WORK_TREE", std::nullopt},
        {"GIT_IMPLICIT_WORK_TREE", std::nullopt},
        {"GIT_GRAFT_FILE", std::nullopt},
        {"GIT_INDEX_FILE", std::nullopt},
        {"GIT_NO_REPLACE_OBJECTS", std::nullopt},
        {"GIT_REPLACE_REF_BASE", std::nullopt},
        {"GIT_PREFIX", std::nullopt},
        {"GIT_INTERNAL_SUPER_PREFIX", std::nullopt},
        {"GIT_SHALLOW_FILE", std::nullopt},
        {"GIT_COMMON_DIR", std::nullopt},
    }};
    // The span borrows the array, which is static and so outlives the call; it is built once, on
    // the first call, even when threads race.
    return removals;
}

}  // namespace qel
