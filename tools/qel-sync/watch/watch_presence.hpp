#pragma once

// What a home directory says about its watch, so that other commands can
// steer it: a running watch holds a lock on <home>/watch.lock (the system
// drops it when the watch dies, however it dies) and writes its process id
// to <home>/watch.pid, removed when it ends; <home>/paused, while it
// exists, tells the watch to sync nothing. The pause is a file of its own,
// not a state in settings.json: the record keeps its form and its states,
// and a person can see and remove the file by hand.
//
// Failures: claiming never fails a watch (a second watch on one home, or a
// home that cannot be written, only makes the first one unreachable);
// pausing and resuming return the system's error.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

#include <qel_sync/platform/file_lock.hpp>

namespace qel::cli {

// Held by a running watch for its life.
class WatchPresence {
  public:
    // Takes the lock and writes the process id; without the lock (another
    // watch holds it) nothing is written and nothing removed later.
    explicit WatchPresence(const std::filesystem::path& home);
    ~WatchPresence();
    WatchPresence(const WatchPresence&) = delete;
    WatchPresence& operator=(const WatchPresence&) = delete;

  private:
    std::filesystem::path pid_file_;
    std::optional<FileLock> lock_;
};

// The process id of the watch running for `home`: only when the lock is
// held (a pid file left by a watch that died names no watch).
std::optional<std::uint32_t> running_watch(const std::filesystem::path& home);

std::filesystem::path pause_file(const std::filesystem::path& home);
bool watch_paused(const std::filesystem::path& home);
std::error_code set_paused(const std::filesystem::path& home, bool paused);

// Platform: the id of this process; asks process `pid` to sync now
// (SIGUSR1; the event "Local\qel-sync-now-<pid>"); false when it cannot.
std::uint32_t current_process_id();
bool request_sync_now(std::uint32_t pid);

}  // namespace qel::cli
