// inotify watches one directory each, so the tree is walked: every folder
// but `.git` gets a watch, and a folder that appears gets one when its
// creation is read.

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "watch/file_events.hpp"

namespace qel::cli {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                     IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR |
                                     IN_DONT_FOLLOW | IN_EXCL_UNLINK;

constexpr const char* kWatchLimitText =
    "the limit on file watches was reached (raise it: sysctl fs.inotify.max_user_watches=524288)";
constexpr const char* kOverflowText =
    "the queue of file events overflowed (raise it: sysctl fs.inotify.max_queued_events=65536)";

class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

std::string joined(const std::string& dir, std::string_view name) {
    return dir.empty() ? std::string(name) : dir + "/" + std::string(name);
}

class InotifyEvents final : public FileEvents {
  public:
    InotifyEvents(const fs::path& root, std::function<void()> wake, const FileEventOptions& options,
                  int inotify_fd, int control_read, int control_write)
        : FileEvents(std::move(wake)),
          root_(root),
          limit_(options.watch_limit),
          lag_(options.reader_lag),
          inotify_(inotify_fd),
          control_read_(control_read),
          control_write_(control_write) {}

    ~InotifyEvents() override {
        stopping_ = true;
        poke_reader();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // Watches the whole tree; false when even the root cannot be watched.
    bool begin(std::string& why) {
        std::vector<std::string> found;
        if (!watch_tree("", found)) {
            if (watches_.empty()) {
                why = lost_text_.empty() ? std::string("the folder cannot be watched") : lost_text_;
                return false;
            }
        }
        if (!lost_text_.empty()) {
            queue_loss(lost_text_);
        }
        thread_ = std::thread([this] { read_loop(); });
        return true;
    }

  private:
    void ask_reader_to_catch_up() override { poke_reader(); }

    // A full pipe already holds a byte that wakes the reader; the reader
    // looks at stopping_ and at the catch-up requests whatever the bytes.
    void poke_reader() {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(control_write_.get(), &byte, 1);
    }

    // Adds a watch on <root>/<relative> and every folder below it; the files
    // met on the way are added to `found`. False once watching stopped
    // (limit reached), with lost_text_ set.
    bool watch_tree(const std::string& relative, std::vector<std::string>& found) {
        if (!lost_text_.empty()) {
            return false;
        }
        if (limit_ && watches_.size() >= *limit_) {
            lost_text_ = kWatchLimitText;
            return false;
        }
        const fs::path dir = relative.empty() ? root_ : root_ / relative;
        const int wd = ::inotify_add_watch(inotify_.get(), dir.c_str(), kWatchMask);
        if (wd < 0) {
            if (errno == ENOSPC) {
                lost_text_ = kWatchLimitText;
                return false;
            }
            // Gone already, or no folder: its removal is an event of its own.
            return true;
        }
        // A folder renamed inside the tree keeps its watch: the same number
        // comes back, and its path is brought up to date here.
        watches_[wd] = relative;
        std::error_code error;
        for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, error),
             end;
             !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            const std::string child = joined(relative, name);
            std::error_code kind_error;
            if (it->is_directory(kind_error) && !it->is_symlink(kind_error)) {
                if (name == ".git") {
                    continue;
                }
                if (!watch_tree(child, found)) {
                    return false;
                }
            } else {
                found.push_back(child);
            }
        }
        return true;
    }

    void read_loop() {
        const ReaderRun run{*this};
        std::array<pollfd, 2> fds{pollfd{inotify_.get(), POLLIN, 0},
                                  pollfd{control_read_.get(), POLLIN, 0}};
        while (true) {
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                queue_loss("reading file events failed: " + std::string(std::strerror(errno)));
                return;
            }
            if (fds[1].revents != 0) {
                char drained[64];
                while (::read(control_read_.get(), drained, sizeof drained) > 0) {
                }
                if (stopping_) {
                    return;
                }
                // The kernel queues an event before the write that causes
                // it returns, so reading until the queue is empty covers
                // every write finished before the request.
                const std::uint64_t requests = catch_up_requests();
                while (read_once()) {
                }
                caught_up(requests);
                continue;
            }
            if (lag_.count() > 0 && control_asked_within(lag_)) {
                continue;  // the catch-up (or the stop) reads at once
            }
            read_once();
        }
    }

    // True when the control pipe has a byte before `limit` ends.
    bool control_asked_within(std::chrono::milliseconds limit) {
        pollfd control{control_read_.get(), POLLIN, 0};
        const int ready = ::poll(&control, 1, static_cast<int>(limit.count()));
        return ready > 0;
    }

    // Reads and queues what the kernel holds; false when it held nothing.
    bool read_once() {
        const ssize_t got = ::read(inotify_.get(), buffer_.data(), buffer_.size());
        if (got <= 0) {
            return false;
        }
        std::vector<std::string> paths;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer_.data() + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            handle(*event, paths);
        }
        if (!lost_text_.empty()) {
            queue_loss(lost_text_);
        }
        queue(std::move(paths));
        return true;
    }

    void handle(const inotify_event& event, std::vector<std::string>& paths) {
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            lost_text_ = kOverflowText;
            return;
        }
        const auto dir = watches_.find(event.wd);
        if (dir == watches_.end()) {
            return;
        }
        if ((event.mask & IN_IGNORED) != 0) {
            watches_.erase(dir);
            return;
        }
        if (event.len == 0) {
            return;
        }
        const std::string path = joined(dir->second, event.name);
        paths.push_back(path);
        const bool appeared = (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0;
        if (appeared && (event.mask & IN_ISDIR) != 0 && std::string_view(event.name) != ".git") {
            // Files may have been written before the new watch existed.
            watch_tree(path, paths);
        }
    }

    fs::path root_;
    std::optional<std::size_t> limit_;
    std::chrono::milliseconds lag_;
    Descriptor inotify_;
    Descriptor control_read_;
    Descriptor control_write_;
    std::atomic<bool> stopping_{false};
    alignas(inotify_event) std::array<char, 64 * 1024> buffer_{};
    std::unordered_map<int, std::string> watches_;  // by the reading thread only, once started
    std::string lost_text_;
    std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<FileEvents>, std::string> FileEvents::start(
    const fs::path& root, std::function<void()> wake, const FileEventOptions& options) {
    const int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd < 0) {
        return unexpected(std::string("file events are not available: ") + std::strerror(errno) +
                          (errno == EMFILE ? " (raise fs.inotify.max_user_instances)" : ""));
    }
    int control[2] = {-1, -1};
    if (::pipe2(control, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(inotify_fd);
        return unexpected(std::string("file events are not available: ") + std::strerror(errno));
    }
    auto events = std::make_unique<InotifyEvents>(root, std::move(wake), options, inotify_fd,
                                                  control[0], control[1]);
    std::string why;
    if (!events->begin(why)) {
        return unexpected(why);
    }
    return std::unique_ptr<FileEvents>(std::move(events));
}

}  // namespace qel::cli
