#include "pipe_win32.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include <qel_sync/platform/error_code_win32.hpp>

namespace qel {
namespace {

// Large enough that git rarely blocks on a full pipe while we are busy
// appending the other stream.
constexpr DWORD kPipeBufferSize = 64 * 1024;
constexpr DWORD kReadChunkSize = 64 * 1024;
constexpr std::size_t kMaxWriteSize = 1 << 20;

// A pipe name nobody else can guess in time: our process id, a counter and a
// timestamp. FILE_FLAG_FIRST_PIPE_INSTANCE makes a clash (say, with a pipe
// that a leftover process of an earlier program with our id still holds) fail
// instead of connecting us to a stranger's pipe; then we try another name.
std::wstring next_pipe_name() {
    static std::atomic<std::uint64_t> counter{0};
    LARGE_INTEGER ticks{};
    QueryPerformanceCounter(&ticks);
    return L"\\\\.\\pipe\\qel-git-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(counter.fetch_add(1, std::memory_order_relaxed)) + L"-" +
           std::to_wstring(ticks.QuadPart);
}

}  // namespace

// Anonymous pipes cannot do overlapped I/O, hence named pipes. The child's end
// is an ordinary synchronous handle, which is what console programs expect.
Result<PipeEnds, std::error_code> create_pipe(PipeDirection direction) {
    const bool inbound = direction == PipeDirection::kToUs;
    constexpr int kAttempts = 8;
    for (int attempt = 1;; ++attempt) {
        const std::wstring name = next_pipe_name();
        UniqueHandle ours(CreateNamedPipeW(
            name.c_str(),
            (inbound ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) | FILE_FLAG_OVERLAPPED |
                FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
            kPipeBufferSize, kPipeBufferSize, 0, nullptr));
        if (!ours) {
            const DWORD error = GetLastError();
            if ((error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY) && attempt < kAttempts) {
                continue;
            }
            return unexpected(win32_error(error));
        }
        SECURITY_ATTRIBUTES attributes{};
        attributes.nLength = sizeof(attributes);
        attributes.bInheritHandle = TRUE;
        // The access rights match those of an anonymous pipe's ends: programs
        // query their standard handles' attributes (to tell a pipe from a
        // console or a file), and a reader may change the pipe's mode.
        const DWORD access =
            inbound ? GENERIC_WRITE | FILE_READ_ATTRIBUTES : GENERIC_READ | FILE_WRITE_ATTRIBUTES;
        UniqueHandle childs(CreateFileW(name.c_str(), access, 0, &attributes, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!childs) {
            return unexpected(last_win32_error());
        }
        return PipeEnds{std::move(ours), std::move(childs)};
    }
}

PipeReader::PipeReader(HANDLE pipe, std::string& sink, OutputClock* clock,
                       const std::function<void(std::string_view)>* echo)
    : pipe_(pipe),
      sink_(sink),
      clock_(clock),
      echo_(echo),
      event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      buffer_(new char[kReadChunkSize]) {}

PipeReader::~PipeReader() {
    cancel();
}

std::error_code PipeReader::start() {
    if (at_end_ || pending_) {
        return {};
    }
    if (!event_) {
        return win32_error(ERROR_INVALID_HANDLE);
    }
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_.get();
    // Completion signals the event even when ReadFile finishes at once, so
    // both outcomes are collected in finish(). A pipe whose every writer has
    // closed reports ERROR_BROKEN_PIPE: that is its end.
    if (ReadFile(pipe_, buffer_.get(), kReadChunkSize, nullptr, &overlapped_)) {
        pending_ = true;
        return {};
    }
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
        pending_ = true;
        return {};
    }
    if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) {
        at_end_ = true;
        return {};
    }
    return win32_error(error);
}

std::error_code PipeReader::finish() {
    if (!pending_) {
        return {};
    }
    DWORD transferred = 0;
    if (GetOverlappedResult(pipe_, &overlapped_, &transferred, FALSE)) {
        pending_ = false;
        sink_.append(buffer_.get(), transferred);
        if (transferred > 0 && clock_ != nullptr) {
            clock_->note_output();
        }
        if (transferred > 0 && echo_ != nullptr) {
            (*echo_)(std::string_view(buffer_.get(), transferred));
        }
        return {};
    }
    const DWORD error = GetLastError();
    if (error == ERROR_IO_INCOMPLETE) {
        return {};
    }
    pending_ = false;
    if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) {
        at_end_ = true;
        return {};
    }
    return win32_error(error);
}

void PipeReader::cancel() noexcept {
    if (!pending_) {
        return;
    }
    CancelIoEx(pipe_, &overlapped_);
    DWORD transferred = 0;
    GetOverlappedResult(pipe_, &overlapped_, &transferred, TRUE);
    pending_ = false;
}

std::error_code drain_pipes(std::span<PipeReader* const> readers, HANDLE cancel,
                            std::chrono::milliseconds grace) {
    constexpr std::size_t kMaxWaits = MAXIMUM_WAIT_OBJECTS;
    if (readers.size() + 1 > kMaxWaits) {
        return win32_error(ERROR_INVALID_PARAMETER);
    }
    bool cancelled = false;
    ULONGLONG deadline = 0;
    for (;;) {
        // The cancel event comes first: WaitForMultipleObjects reports the
        // lowest signalled index, and a pipe that never stops delivering
        // must not hide the cancellation.
        std::array<HANDLE, kMaxWaits> waits{};
        std::array<PipeReader*, kMaxWaits> owners{};
        DWORD count = 0;
        if (!cancelled) {
            waits[count++] = cancel;
        }
        const DWORD first_reader = count;
        for (PipeReader* reader : readers) {
            if (const std::error_code error = reader->start()) {
                return error;
            }
            if (!reader->at_end()) {
                owners[count] = reader;
                waits[count++] = reader->event();
            }
        }
        if (count == first_reader) {
            return {};
        }
        DWORD timeout = INFINITE;
        if (cancelled) {
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline) {
                return {};
            }
            timeout = static_cast<DWORD>(deadline - now);
        }
        const DWORD signalled = WaitForMultipleObjects(count, waits.data(), FALSE, timeout);
        if (signalled == WAIT_TIMEOUT) {
            return {};
        }
        if (signalled == WAIT_FAILED || signalled >= WAIT_OBJECT_0 + count) {
            return last_win32_error();
        }
        if (!cancelled && signalled == WAIT_OBJECT_0) {
            cancelled = true;
            const auto grace_ms = static_cast<ULONGLONG>(std::max<std::int64_t>(grace.count(), 0));
            deadline = GetTickCount64() + grace_ms;
            continue;
        }
        // Collect every read that has completed, not only the first, so that
        // a busy standard output cannot starve standard error.
        for (DWORD i = first_reader; i < count; ++i) {
            if (WaitForSingleObject(waits[i], 0) == WAIT_OBJECT_0) {
                if (const std::error_code error = owners[i]->finish()) {
                    return error;
                }
            }
        }
    }
}

void write_until_cancelled(HANDLE pipe, std::string_view data, HANDLE cancel) {
    const UniqueHandle written_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!written_event) {
        return;
    }
    while (!data.empty()) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = written_event.get();
        const auto chunk = static_cast<DWORD>(std::min(data.size(), kMaxWriteSize));
        if (!WriteFile(pipe, data.data(), chunk, nullptr, &overlapped) &&
            GetLastError() != ERROR_IO_PENDING) {
            return;
        }
        // The cancel event first, so that it wins when both are signalled.
        const std::array<HANDLE, 2> waits{cancel, written_event.get()};
        const DWORD signalled = WaitForMultipleObjects(2, waits.data(), FALSE, INFINITE);
        const bool written = signalled == WAIT_OBJECT_0 + 1;
        if (!written) {
            CancelIoEx(pipe, &overlapped);
        }
        // Waits for a cancelled write too: the OVERLAPPED must outlive it.
        DWORD transferred = 0;
        if (!GetOverlappedResult(pipe, &overlapped, &transferred, TRUE) || !written) {
            return;
        }
        data.remove_prefix(transferred);
    }
}

}  // namespace qel
