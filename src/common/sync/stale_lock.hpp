#pragma once

// A lock file a git of ours could not remove because it was ended outright.
// On Windows a git stopped at its time limit is terminated (there is no
// request to stop that a console program such as git can act on), so a lock
// it held, "index.lock" above all, stays behind and every later git of that
// clone refuses to run. On POSIX git is asked to stop first (SIGTERM) and
// removes its locks itself; a git that is still running after the grace is
// killed and may leave one, which is not removed here (nothing on POSIX can
// tell whether another process holds the file open).
//
// The rule, applied only by a pull that holds the pull lock (so no other
// qel-sync pull of the clone runs) right after one of its gits ended at the
// time limit: the lock file is removed when it was created while that git
// ran (not before it started: a lock left by someone else earlier stays; not
// after it ended) and no process has it open. A git a person runs by hand at
// the same time keeps its lock file open while it holds it, so its lock is
// never the one removed.

#include <chrono>
#include <filesystem>

namespace qel {

// Removes `lock` if it was created within [started, ended] (by the system
// clock, allowing for the file system's timestamp granularity) and no
// process has it open. True when it was removed. Never fails otherwise: a
// lock that cannot be examined or removed stays, and git reports it.
bool remove_lock_left_by_stopped_git(const std::filesystem::path& lock,
                                     std::chrono::system_clock::time_point started,
                                     std::chrono::system_clock::time_point ended);

}  // namespace qel
