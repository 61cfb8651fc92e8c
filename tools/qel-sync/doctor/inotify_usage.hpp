#pragma once

// What a watch's file events cost the system: inotify (Linux) gives each
// watch an instance and each folder of the tree a watch, out of per-user
// budgets the kernel sets, and queues events up to a limit before it drops
// them. The doctor compares the tree with what is left of them. Elsewhere
// there are no such budgets and everything here answers nothing.
//
// Reads /proc only; no threads.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qel::cli {

struct InotifyLimits {
    std::uint64_t max_user_watches = 0;
    std::uint64_t max_user_instances = 0;
    std::uint64_t max_queued_events = 0;
};

// The kernel's limits (/proc/sys/fs/inotify); nothing where there are none.
// Tests cannot lower the kernel's: QEL_SYNC_TEST_INOTIFY_SETTINGS names a
// folder of files of the same names that stands in for it.
std::optional<InotifyLimits> inotify_limits();

struct InotifyUse {
    std::uint64_t watches = 0;
    std::uint64_t instances = 0;
};

// The watches and instances this user's processes (by user id, as the
// kernel counts them) hold now, as far as their /proc entries can be read;
// nothing where that cannot be told.
std::optional<InotifyUse> inotify_in_use();

// Whether a process named git runs with its working directory in
// `directory` or below it; nothing where that cannot be told.
std::optional<bool> git_runs_in(const std::filesystem::path& directory);

}  // namespace qel::cli
