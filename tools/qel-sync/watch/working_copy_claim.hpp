#pragma once

// One watch per working copy, whatever home each was started with: a
// running watch holds a lock on "qel-sync-watch.lock" in the working copy's
// git directory (the system drops it when the watch dies, however it dies)
// and notes its process id and home in the working copy's state
// (working_copy_state.hpp), and lists the working copy in the per-user list
// (working_copy_list.hpp). A second watch finds the lock held and is
// refused, naming the first one's process id.
//
// A directory that is no working copy found on disk is not claimed and not
// refused: the watch's first pull says what is wrong with it.
//
// Failures: a lock file that cannot be created claims nothing and refuses
// nothing (the watch runs as it would have before); only a held lock
// refuses.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <qel_sync/platform/file_lock.hpp>

namespace qel::cli {

class WorkingCopyClaim {
  public:
    WorkingCopyClaim(const std::filesystem::path& directory, const std::filesystem::path& home);
    // Clears the watch's note; the lock goes with the object.
    ~WorkingCopyClaim();
    WorkingCopyClaim(const WorkingCopyClaim&) = delete;
    WorkingCopyClaim& operator=(const WorkingCopyClaim&) = delete;

    // Why this watch must not run: another one holds the working copy.
    const std::optional<std::string>& refusal() const { return refusal_; }

  private:
    std::filesystem::path directory_;
    std::optional<FileLock> lock_;
    std::optional<std::string> refusal_;
};

// The process id of the watch that holds the working copy at `directory`:
// only while the lock is held; nothing when no watch runs (or, for a
// moment, when one has taken the lock but not noted itself yet).
std::optional<std::uint32_t> watch_of_working_copy(const std::filesystem::path& directory);

}  // namespace qel::cli
