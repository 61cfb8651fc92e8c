#pragma once

// File events of a working copy: which paths changed, as the system reports
// them (inotify on Linux, ReadDirectoryChangesW on Windows), so that a watch
// syncs soon after a save and runs no git while nothing changes.
//
// Calling sequence:
//
//     auto events = FileEvents::start(worktree, [&] { signals.wake(); }, {});
//     if (!events) { /* no events here: poll instead; events.error() says why */ }
//     ...  // after each wake-up:
//     FileEventBatch batch = (*events)->take();
//
// What comes back: the paths changed since the last take(), relative to the
// root, '/'-separated UTF-8, each once, with everything inside a `.git`
// folder left out (git's own writes are no change of the files). Whether
// git ignores a path is not decided here (file_event_filter.hpp does it).
// A directory that appears is watched from then on, and the files already
// in it are reported, since they may have been written before its watch
// existed. A directory renamed inside the root keeps being watched.
//
// Failures: start() fails with a sentence when the root cannot be watched at
// all. Events lost later (the system's queue overflowed, the limit on
// watches was reached) are reported once in FileEventBatch::lost: the paths
// are then no longer complete, and the caller must fall back to a full sync
// and polling.
//
// The reading thread may lag behind the system's queue. catch_up() waits
// until it has read everything the system had queued when the call began,
// so that the next take() holds every change finished before it: a watch
// uses it to tell its own sync's writes, which it drops, from later saves.
//
// Threads: the events are read on a thread of the object's own; `wake` is
// called on it after new paths are queued and must not block. take() and
// catch_up() may be called from any one thread. The destructor stops and
// joins the thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <qel_sync/result.hpp>

namespace qel::cli {

struct FileEventBatch {
    std::vector<std::string> paths;
    // Set once, when events were lost: what happened and what to raise.
    std::optional<std::string> lost;
};

struct FileEventOptions {
    // At most this many directories are watched; one more counts as the
    // system's limit being reached. Lets tests reach the fallback without
    // changing the system's limit; none when absent.
    std::optional<std::size_t> watch_limit;
    // The reader waits this long after the system has events before it
    // reads them, unless catch_up() asks for them: a reader far behind, as
    // on a busy machine, so that tests see what a caller that does not
    // catch up would miss. Zero: read at once.
    std::chrono::milliseconds reader_lag{0};
};

class FileEvents {
  public:
    static Result<std::unique_ptr<FileEvents>, std::string> start(const std::filesystem::path& root,
                                                                  std::function<void()> wake,
                                                                  const FileEventOptions& options);
    virtual ~FileEvents() = default;

    FileEventBatch take();

    // Returns once the reading thread has read every event queued by the
    // system before the call, at once when the thread has ended, and after
    // `limit` at the latest (the thread is then stuck elsewhere: what it has
    // not read yet comes in a later take()).
    void catch_up(std::chrono::milliseconds limit = std::chrono::seconds(10));

  protected:
    explicit FileEvents(std::function<void()> wake) : wake_(std::move(wake)) {}
    // From the reading thread: queue paths, or the loss of events; both wake.
    void queue(std::vector<std::string> paths);
    void queue_loss(std::string what);

    // Interrupts the reading thread's wait (a byte in a pipe, an event).
    virtual void ask_reader_to_catch_up() = 0;
    // From the reading thread, before it reads what the system holds: the
    // requests that reading serves; after it, that they are served.
    std::uint64_t catch_up_requests();
    void caught_up(std::uint64_t requests);
    // Held by the reading thread's loop for its whole run: however the loop
    // returns, nobody waits for the thread any more.
    class ReaderRun {
      public:
        explicit ReaderRun(FileEvents& events) : events_(events) {}
        ~ReaderRun() { events_.reader_ended(); }
        ReaderRun(const ReaderRun&) = delete;
        ReaderRun& operator=(const ReaderRun&) = delete;

      private:
        FileEvents& events_;
    };

  private:
    void reader_ended();

    std::function<void()> wake_;
    std::mutex mutex_;
    std::set<std::string> pending_;
    std::optional<std::string> lost_;
    bool loss_reported_ = false;
    std::condition_variable caught_up_changed_;
    std::uint64_t catch_up_asked_ = 0;
    std::uint64_t catch_up_served_ = 0;
    bool reader_ended_ = false;
};

// True for ".git" and for any path with a component named ".git".
bool inside_git_folder(const std::string& path);

}  // namespace qel::cli
