#include "doctor/inotify_usage.hpp"

namespace qel::cli {

// ReadDirectoryChangesW watches a whole tree with one handle: no budget of
// folders or instances to run out of, and no queue the system drops.
std::optional<InotifyLimits> inotify_limits() {
    return std::nullopt;
}

std::optional<InotifyUse> inotify_in_use() {
    return std::nullopt;
}

// Telling a process's working directory needs another process's memory on
// Windows; the lock's age alone decides there.
std::optional<bool> git_runs_in(const std::filesystem::path&) {
    return std::nullopt;
}

}  // namespace qel::cli
