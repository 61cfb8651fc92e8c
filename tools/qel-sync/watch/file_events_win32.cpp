// One recursive ReadDirectoryChangesW on the root covers the whole tree:
// new and renamed folders need nothing of their own. A buffer the system
// could not fill in time comes back empty: events were lost.

#include <windows.h>

#include <thread>

#include <qel_sync/text/utf16.hpp>

#include "watch/file_events.hpp"

namespace qel::cli {

namespace {

namespace fs = std::filesystem;

constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES;

class Handle {
  public:
    explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle_);
        }
    }
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

  private:
    HANDLE handle_;
};

std::string forward_slashes(std::string text) {
    for (char& c : text) {
        if (c == '\\') {
            c = '/';
        }
    }
    return text;
}

class DirectoryChanges final : public FileEvents {
  public:
    DirectoryChanges(std::function<void()> wake, std::chrono::milliseconds lag, HANDLE directory,
                     HANDLE io_event, HANDLE stop_event, HANDLE catch_up_event)
        : FileEvents(std::move(wake)),
          lag_(lag),
          directory_(directory),
          io_event_(io_event),
          stop_event_(stop_event),
          catch_up_event_(catch_up_event) {}

    ~DirectoryChanges() override {
        ::SetEvent(stop_event_.get());
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    bool begin(std::string& why) {
        if (!io_event_.valid() || !stop_event_.valid() || !catch_up_event_.valid()) {
            why = "file events are not available (error " + std::to_string(::GetLastError()) + ")";
            return false;
        }
        if (!request()) {
            why = "file events are not available for this folder (error " +
                  std::to_string(::GetLastError()) + ")";
            return false;
        }
        thread_ = std::thread([this] { read_loop(); });
        return true;
    }

  private:
    void ask_reader_to_catch_up() override { ::SetEvent(catch_up_event_.get()); }

    bool request() {
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = io_event_.get();
        return ::ReadDirectoryChangesW(directory_.get(), buffer_, sizeof buffer_, TRUE,
                                       kNotifyFilter, nullptr, &overlapped_, nullptr) != 0;
    }

    void read_loop() {
        const ReaderRun run{*this};
        while (true) {
            const HANDLE waits[] = {io_event_.get(), stop_event_.get(), catch_up_event_.get()};
            DWORD woken = ::WaitForMultipleObjects(3, waits, FALSE, INFINITE);
            if (woken == WAIT_OBJECT_0 && lag_.count() > 0) {
                // The catch-up (or the stop) reads at once.
                const HANDLE asked[] = {stop_event_.get(), catch_up_event_.get()};
                const DWORD lagged =
                    ::WaitForMultipleObjects(2, asked, FALSE, static_cast<DWORD>(lag_.count()));
                if (lagged == WAIT_OBJECT_0) {
                    woken = WAIT_OBJECT_0 + 1;
                } else if (lagged == WAIT_OBJECT_0 + 1) {
                    woken = WAIT_OBJECT_0 + 2;
                }
            }
            if (woken == WAIT_OBJECT_0) {
                if (!take_completed_request()) {
                    return;
                }
            } else if (woken == WAIT_OBJECT_0 + 2) {
                // Changes made while no request was under way wait in the
                // handle's own buffer, and the next request completes with
                // them at once: taking completions until none is signalled
                // reads everything the system held.
                const std::uint64_t requests = catch_up_requests();
                while (::WaitForSingleObject(io_event_.get(), 0) == WAIT_OBJECT_0) {
                    if (!take_completed_request()) {
                        return;
                    }
                }
                caught_up(requests);
            } else {
                // Stopping: the request under way must end before the
                // buffer it writes to goes away.
                ::CancelIoEx(directory_.get(), &overlapped_);
                DWORD ignored = 0;
                ::GetOverlappedResult(directory_.get(), &overlapped_, &ignored, TRUE);
                return;
            }
        }
    }

    // Queues what the finished request brought and makes the next one;
    // false when events stopped for good.
    bool take_completed_request() {
        DWORD bytes = 0;
        if (!::GetOverlappedResult(directory_.get(), &overlapped_, &bytes, FALSE)) {
            queue_loss("reading file events failed (error " + std::to_string(::GetLastError()) +
                       ")");
            return false;
        }
        if (bytes == 0) {
            queue_loss("the system dropped file events (too many at once)");
        } else {
            queue(paths_in_buffer(bytes));
        }
        if (!request()) {
            queue_loss("file events stopped (error " + std::to_string(::GetLastError()) + ")");
            return false;
        }
        return true;
    }

    std::vector<std::string> paths_in_buffer(DWORD bytes) const {
        std::vector<std::string> paths;
        DWORD at = 0;
        while (at < bytes) {
            const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(
                reinterpret_cast<const unsigned char*>(buffer_) + at);
            const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (const std::optional<std::string> text = utf16_to_utf8(name)) {
                paths.push_back(forward_slashes(*text));
            }
            if (info->NextEntryOffset == 0) {
                break;
            }
            at += info->NextEntryOffset;
        }
        return paths;
    }

    std::chrono::milliseconds lag_;
    Handle directory_;
    Handle io_event_;
    Handle stop_event_;
    Handle catch_up_event_;
    OVERLAPPED overlapped_{};
    alignas(DWORD) unsigned char buffer_[64 * 1024];
    std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<FileEvents>, std::string> FileEvents::start(
    const fs::path& root, std::function<void()> wake, const FileEventOptions& options) {
    if (options.watch_limit && *options.watch_limit == 0) {
        return unexpected(std::string("the limit on file watches was reached"));
    }
    const HANDLE directory = ::CreateFileW(
        root.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (directory == INVALID_HANDLE_VALUE) {
        return unexpected("file events are not available for this folder (error " +
                          std::to_string(::GetLastError()) + ")");
    }
    // The catch-up event resets itself as the reader wakes for it.
    auto events =
        std::make_unique<DirectoryChanges>(std::move(wake), options.reader_lag, directory,
                                           ::CreateEventW(nullptr, TRUE, FALSE, nullptr),
                                           ::CreateEventW(nullptr, TRUE, FALSE, nullptr),
                                           ::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    std::string why;
    if (!events->begin(why)) {
        return unexpected(why);
    }
    return std::unique_ptr<FileEvents>(std::move(events));
}

}  // namespace qel::cli
