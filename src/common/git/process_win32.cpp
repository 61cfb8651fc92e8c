#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "git/process.hpp"
#include "git/win32_handle.hpp"
#include "git/windows_command_line.hpp"

namespace qel {
namespace {

// Large enough that git rarely blocks on a full pipe while we are busy
// appending the other stream.
constexpr DWORD kPipeBufferSize = 64 * 1024;
constexpr DWORD kReadChunkSize = 64 * 1024;

std::error_code last_error() {
    return {static_cast<int>(GetLastError()), std::system_category()};
}

SECURITY_ATTRIBUTES inheritable() {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof(attributes);
    attributes.bInheritHandle = TRUE;
    return attributes;
}

// Anonymous pipes cannot do overlapped I/O, so the output pipes are named
// pipes with a name nobody else can guess in time: our process id, a counter
// and a timestamp. FILE_FLAG_FIRST_PIPE_INSTANCE makes a clash (say, a pipe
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

struct PipeEnds {
    UniqueHandle ours;
    UniqueHandle childs;
};

// Our end reads with overlapped I/O; the child's end is an ordinary
// synchronous, inheritable handle, which is what console programs expect.
Result<PipeEnds, std::error_code> create_output_pipe() {
    constexpr int kAttempts = 8;
    for (int attempt = 1;; ++attempt) {
        const std::wstring name = next_pipe_name();
        UniqueHandle ours(CreateNamedPipeW(
            name.c_str(),
            PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
            kPipeBufferSize, kPipeBufferSize, 0, nullptr));
        if (!ours) {
            const DWORD error = GetLastError();
            if ((error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY) && attempt < kAttempts) {
                continue;
            }
            return unexpected(std::error_code(static_cast<int>(error), std::system_category()));
        }
        SECURITY_ATTRIBUTES attributes = inheritable();
        // Programs look at the attributes of their standard handles (to
        // tell a pipe from a console or a file), hence FILE_READ_ATTRIBUTES.
        UniqueHandle childs(CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
                                        &attributes, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                        nullptr));
        if (!childs) {
            return unexpected(last_error());
        }
        return PipeEnds{std::move(ours), std::move(childs)};
    }
}

Result<PipeEnds, std::error_code> create_input_pipe() {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, nullptr, kPipeBufferSize)) {
        return unexpected(last_error());
    }
    PipeEnds ends{UniqueHandle(write_end), UniqueHandle(read_end)};
    if (!SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        return unexpected(last_error());
    }
    return ends;
}

Result<UniqueHandle, std::error_code> open_null_device() {
    SECURITY_ATTRIBUTES attributes = inheritable();
    UniqueHandle device(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &attributes, OPEN_EXISTING, 0, nullptr));
    if (!device) {
        return unexpected(last_error());
    }
    return device;
}

// A process-thread attribute list naming the only handles the child inherits,
// so that a git started on another thread at the same moment cannot pick up
// our pipe ends (and keep them open past our git's end).
class InheritedHandleList {
  public:
    static Result<std::unique_ptr<InheritedHandleList>, std::error_code> create(
        std::span<const HANDLE> handles) {
        auto list = std::unique_ptr<InheritedHandleList>(new InheritedHandleList(handles));
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        list->storage_.resize(size);
        auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list->storage_.data());
        if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
            return unexpected(last_error());
        }
        list->attributes_ = attributes;
        // The list points into handles_, which lives as long as the list.
        if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                       list->handles_.data(),
                                       list->handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            return unexpected(last_error());
        }
        return list;
    }

    InheritedHandleList(const InheritedHandleList&) = delete;
    InheritedHandleList& operator=(const InheritedHandleList&) = delete;
    ~InheritedHandleList() {
        if (attributes_ != nullptr) {
            DeleteProcThreadAttributeList(attributes_);
        }
    }

    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return attributes_; }

  private:
    explicit InheritedHandleList(std::span<const HANDLE> handles)
        : handles_(handles.begin(), handles.end()) {}

    std::vector<HANDLE> handles_;
    std::vector<std::byte> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST attributes_ = nullptr;
};

// One output pipe read with overlapped I/O into a string. At most one read is
// in flight; the destructor cancels it and waits until the system no longer
// touches the buffer or the OVERLAPPED.
class PipeReader {
  public:
    PipeReader(HANDLE pipe, std::string& sink)
        : pipe_(pipe),
          sink_(sink),
          event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          buffer_(new char[kReadChunkSize]) {}
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    ~PipeReader() { cancel(); }

    bool at_end() const { return at_end_; }
    HANDLE event() const { return event_.get(); }

    // Makes sure a read is in flight unless the pipe has ended.
    std::error_code start() {
        if (at_end_ || pending_) {
            return {};
        }
        if (!event_) {
            return std::error_code(ERROR_INVALID_HANDLE, std::system_category());
        }
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = event_.get();
        // Completion signals the event even when ReadFile finishes at once,
        // so both outcomes are collected in finish().
        if (ReadFile(pipe_, buffer_.get(), kReadChunkSize, nullptr, &overlapped_)) {
            pending_ = true;
            return {};
        }
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            pending_ = true;
            return {};
        }
        if (error == ERROR_BROKEN_PIPE) {
            at_end_ = true;
            return {};
        }
        return {static_cast<int>(error), std::system_category()};
    }

    // Collects the read in flight once its event is signalled.
    std::error_code finish() {
        if (!pending_) {
            return {};
        }
        DWORD transferred = 0;
        if (GetOverlappedResult(pipe_, &overlapped_, &transferred, FALSE)) {
            pending_ = false;
            sink_.append(buffer_.get(), transferred);
            return {};
        }
        const DWORD error = GetLastError();
        if (error == ERROR_IO_INCOMPLETE) {
            return {};
        }
        pending_ = false;
        if (error == ERROR_BROKEN_PIPE) {
            at_end_ = true;
            return {};
        }
        return {static_cast<int>(error), std::system_category()};
    }

    void cancel() noexcept {
        if (!pending_) {
            return;
        }
        CancelIoEx(pipe_, &overlapped_);
        DWORD transferred = 0;
        GetOverlappedResult(pipe_, &overlapped_, &transferred, TRUE);
        pending_ = false;
    }

  private:
    HANDLE pipe_;
    std::string& sink_;
    UniqueHandle event_;
    std::unique_ptr<char[]> buffer_;
    OVERLAPPED overlapped_{};
    bool pending_ = false;
    bool at_end_ = false;
};

// Reads both pipes to their end, blocking in WaitForMultipleObjects. Once the
// cancel event is set, gives the pipes `grace` more and then stops, so that a
// process that escaped termination but holds a pipe cannot hold us too.
std::error_code drain(std::span<PipeReader* const> readers, HANDLE cancel,
                      std::chrono::milliseconds grace) {
    bool cancelled = false;
    ULONGLONG deadline = 0;
    for (;;) {
        // The cancel event comes first: WaitForMultipleObjects reports the
        // lowest signalled index, and a pipe that never stops delivering
        // must not hide the cancellation.
        std::array<HANDLE, 3> waits{};
        std::array<PipeReader*, 3> owners{};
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
            return last_error();
        }
        if (!cancelled && signalled == WAIT_OBJECT_0) {
            cancelled = true;
            deadline =
                GetTickCount64() + static_cast<ULONGLONG>(std::max<std::int64_t>(grace.count(), 0));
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

}  // namespace

struct ChildProcess::State {
    UniqueHandle process;
    // None when the process could not be put in a job (nested jobs are
    // refused before Windows 8); then only git itself can be terminated.
    UniqueHandle job;
    // Manual-reset: set by terminate(), it stays set for a collect() that
    // starts later.
    UniqueHandle cancel;
    UniqueHandle stdin_write;
    UniqueHandle stdout_read;
    UniqueHandle stderr_read;
    std::uint32_t pid = 0;

    // Both handles stay open until destruction, so neither can name a
    // process that reused git's id.
    void terminate_all() const noexcept {
        if (job) {
            TerminateJobObject(job.get(), 1);
        }
        TerminateProcess(process.get(), 1);
    }
};

void hide_console_window(ProcessCommand& command) {
    command.creation_flags |= kCreateNoWindow;
}

void kill_process(std::uint32_t pid) {
    UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, pid));
    if (!process) {
        return;
    }
    TerminateProcess(process.get(), 1);
}

Result<ChildProcess, std::error_code> ChildProcess::spawn(const ProcessCommand& command) {
    std::optional<std::wstring> command_line = build_command_line(command.program, command.args);
    if (!command_line) {
        return unexpected(std::error_code(ERROR_INVALID_PARAMETER, std::system_category()));
    }

    auto state = std::make_unique<State>();
    state->cancel.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!state->cancel) {
        return unexpected(last_error());
    }

    // The child's ends are closed when this function returns, so that each
    // pipe ends as soon as the child (and whatever inherited from it) closes
    // its copy.
    UniqueHandle child_stdin;
    if (command.pipe_stdin) {
        auto input = create_input_pipe();
        if (!input) {
            return unexpected(input.error());
        }
        state->stdin_write = std::move(input->ours);
        child_stdin = std::move(input->childs);
    } else {
        auto device = open_null_device();
        if (!device) {
            return unexpected(device.error());
        }
        child_stdin = std::move(*device);
    }
    auto output = create_output_pipe();
    if (!output) {
        return unexpected(output.error());
    }
    auto error = create_output_pipe();
    if (!error) {
        return unexpected(error.error());
    }
    state->stdout_read = std::move(output->ours);
    state->stderr_read = std::move(error->ours);

    const std::array<HANDLE, 3> inherited{child_stdin.get(), output->childs.get(),
                                          error->childs.get()};
    auto handle_list = InheritedHandleList::create(inherited);
    if (!handle_list) {
        return unexpected(handle_list.error());
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = inherited[0];
    startup.StartupInfo.hStdOutput = inherited[1];
    startup.StartupInfo.hStdError = inherited[2];
    startup.lpAttributeList = (*handle_list)->get();

    // Suspended, so that it cannot start anything before it is in the job.
    const DWORD flags = command.creation_flags | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command_line->data(), nullptr, nullptr, TRUE, flags, nullptr,
                        nullptr, &startup.StartupInfo, &info)) {
        return unexpected(last_error());
    }
    state->process.reset(info.hProcess);
    const UniqueHandle thread(info.hThread);
    state->pid = GetProcessId(info.hProcess);

    // No kill-on-close: when git ends by itself, what it started lives on.
    state->job.reset(CreateJobObjectW(nullptr, nullptr));
    if (state->job && !AssignProcessToJobObject(state->job.get(), state->process.get())) {
        state->job.reset();
    }
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        const std::error_code resume_error = last_error();
        state->terminate_all();
        WaitForSingleObject(state->process.get(), INFINITE);
        return unexpected(resume_error);
    }
    return ChildProcess(std::move(state));
}

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}

ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;

ChildProcess::~ChildProcess() {
    if (!state_ || !state_->process) {
        return;
    }
    if (WaitForSingleObject(state_->process.get(), 0) == WAIT_TIMEOUT) {
        state_->terminate_all();
        WaitForSingleObject(state_->process.get(), INFINITE);
    }
}

std::uint32_t ChildProcess::id() const {
    return state_->pid;
}

void ChildProcess::write_input_and_close(std::string_view input) {
    UniqueHandle pipe = std::move(state_->stdin_write);
    if (!pipe) {
        return;
    }
    constexpr std::size_t kMaxWrite = 1 << 20;
    while (!input.empty()) {
        const auto chunk = static_cast<DWORD>(std::min(input.size(), kMaxWrite));
        DWORD written = 0;
        if (!WriteFile(pipe.get(), input.data(), chunk, &written, nullptr)) {
            return;
        }
        input.remove_prefix(written);
    }
}

Result<CollectedOutput, std::error_code> ChildProcess::collect(std::chrono::milliseconds grace) {
    CollectedOutput collected;
    {
        PipeReader out(state_->stdout_read.get(), collected.out);
        PipeReader err(state_->stderr_read.get(), collected.err);
        const std::array<PipeReader*, 2> readers{&out, &err};
        if (const std::error_code error = drain(readers, state_->cancel.get(), grace)) {
            return unexpected(error);
        }
    }
    state_->stdout_read.reset();
    state_->stderr_read.reset();

    if (WaitForSingleObject(state_->process.get(), INFINITE) != WAIT_OBJECT_0) {
        return unexpected(last_error());
    }
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(state_->process.get(), &exit_code)) {
        return unexpected(last_error());
    }
    collected.exit_code = exit_code;
    return collected;
}

void ChildProcess::terminate() noexcept {
    state_->terminate_all();
    SetEvent(state_->cancel.get());
}

}  // namespace qel
