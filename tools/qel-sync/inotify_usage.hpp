#pragma once

// What a watch's file events cost the system: inotify (Linux) gives each
// folder of the tree a watch, out of a per-user budget the kernel sets. The
// doctor compares the tree with what is left of it. Elsewhere there is no
// such budget and everything here answers nothing.
//
// Reads /proc only; no threads.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qel::cli {

struct InotifyLimits {
    std::uint64_t max_user_watches = 0;
    std::uint64_t max_queued_events = 0;
};

// The kernel's limits (/proc/sys/fs/inotify); nothing where there are none.
// QEL_SYNC_TEST_MAX_USER_WATCHES stands in for max_user_watches in tests,
// which cannot lower the kernel's.
std::optional<InotifyLimits> inotify_limits();

// The watches this user's processes hold now, as far as their /proc
// entries can be read; nothing where that cannot be told.
std::optional<std::uint64_t> inotify_watches_in_use();

// Whether a process named git runs with its working directory in
// `directory` or below it; nothing where that cannot be told.
std::optional<bool> git_runs_in(const std::filesystem::path& directory);

}  // namespace qel::cli
