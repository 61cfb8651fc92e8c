#include "process.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <qel_sync/platform/error_code_win32.hpp>
#include <qel_sync/platform/long_path_win32.hpp>
#include <qel_sync/platform/unique_handle_win32.hpp>
#include <qel_sync/text/utf16.hpp>

#include "environment_block.hpp"
#include "executable_search_win32.hpp"
#include "pipe_win32.hpp"
#include "windows_command_line.hpp"

namespace qel {
namespace {

// argv[0] is the full path, always quoted (the program name is split up to
// the closing quote, without escapes, and a path cannot hold a quote), so
// that it names the very file started.
std::optional<std::wstring> command_line_for(const std::filesystem::path& program,
                                             std::span<const ProcessArg> args) {
    std::wstring command_line = L"\"" + program.native() + L"\"";
    if (!append_arguments(command_line, args)) {
        return std::nullopt;
    }
    return command_line;
}

// The names CreateProcessW is given for `program`, in the order tried.
// The path as found comes first: it starts anything shorter than MAX_PATH,
// and a longer one where the caller has opted into long paths (the
// longPathAware manifest entry and the LongPathsEnabled system setting).
// Where it has not, a path of MAX_PATH characters or more is refused, so its
// 8.3 short form (where the volume keeps short names) follows, plain, and
// then again behind "\\?\". The prefixed short form is there for systems
// that turn the plain short form back into the long one before they use it:
// Wine does so into a buffer of MAX_PATH characters, ignores the overflow
// and goes on with whatever that buffer held (an invalid name, at best); a
// "\\?\" name it takes as it is. On Windows the plain short form is the
// one that starts such a program; the prefixed one is tried only after it.
std::vector<std::wstring> application_names(const std::filesystem::path& program) {
    std::vector<std::wstring> names{program.native()};
    const std::wstring prefixed = win32_file_path(program);
    if (prefixed == program.native()) {
        return names;
    }
    std::wstring short_form(prefixed.size() + 1, L'\0');
    const DWORD length = GetShortPathNameW(prefixed.c_str(), short_form.data(),
                                           static_cast<DWORD>(short_form.size()));
    if (length == 0 || length >= short_form.size()) {
        return names;
    }
    short_form.resize(length);
    // GetShortPathNameW keeps the prefix it was given.
    std::wstring plain = short_form;
    if (plain.starts_with(L"\\\\?\\UNC\\")) {
        plain = L"\\\\" + plain.substr(8);
    } else if (plain.starts_with(L"\\\\?\\")) {
        plain = plain.substr(4);
    }
    if (plain.size() >= MAX_PATH) {
        return names;
    }
    names.push_back(plain);
    names.push_back(short_form);
    return names;
}

// Whether applying `changes` would give the child another environment than
// the caller's: a value set, or a variable removed that is set. A child
// whose environment would not change inherits the caller's as it is, as it
// did before any change could be asked for, and no block is built for it
// (most gits: the repository variables are removed from each, but seldom set).
bool changes_anything(std::span<const EnvironmentChange> changes) {
    return std::any_of(changes.begin(), changes.end(), [](const EnvironmentChange& change) {
        if (change.value) {
            return true;
        }
        const std::wstring name = utf8_to_utf16_lossy(change.name);
        SetLastError(ERROR_SUCCESS);
        const DWORD needed = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
        return needed != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    });
}

// The caller's environment with `changes` applied, as the block
// CreateProcessW takes with CREATE_UNICODE_ENVIRONMENT: "NAME=value" strings,
// each ending in NUL, the whole ending in one more NUL, sorted by name
// without regard to case as Windows expects of a block it is handed.
Result<std::wstring, std::error_code> environment_block(
    std::span<const EnvironmentChange> changes) {
    if (auto e = check_environment_changes(changes)) {
        return unexpected(e);
    }
    std::vector<NativeEnvironmentChange<wchar_t>> native;
    for (const EnvironmentChange& change : changes) {
        NativeEnvironmentChange<wchar_t> converted{utf8_to_utf16_lossy(change.name), std::nullopt};
        if (change.value) {
            converted.value = utf8_to_utf16_lossy(*change.value);
        }
        native.push_back(std::move(converted));
    }
    std::vector<std::wstring> entries;
    if (wchar_t* current = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = current; *entry != L'\0'; entry += wcslen(entry) + 1) {
            entries.emplace_back(entry);
        }
        FreeEnvironmentStringsW(current);
    }
    entries = changed_environment<wchar_t>(
        std::move(entries), std::span<const NativeEnvironmentChange<wchar_t>>(native), true);
    const auto upper = [](wchar_t c) { return c >= L'a' && c <= L'z' ? c - L'a' + L'A' : c; };
    std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
        const std::wstring_view x = environment_entry_name<wchar_t>(a);
        const std::wstring_view y = environment_entry_name<wchar_t>(b);
        return std::lexicographical_compare(
            x.begin(), x.end(), y.begin(), y.end(),
            [&](wchar_t l, wchar_t r) { return upper(l) < upper(r); });
    });
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

Result<UniqueHandle, std::error_code> open_null_device() {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof(attributes);
    attributes.bInheritHandle = TRUE;
    UniqueHandle device(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &attributes, OPEN_EXISTING, 0, nullptr));
    if (!device) {
        return unexpected(last_win32_error());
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
            return unexpected(last_win32_error());
        }
        list->attributes_ = attributes;
        // The list points into handles_, which lives as long as the list.
        if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                       list->handles_.data(),
                                       list->handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            return unexpected(last_win32_error());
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

// Sets the job's limit flags; false when the system refuses.
bool set_job_limits(HANDLE job, DWORD flags) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = flags;
    return SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                   sizeof(limits)) != 0;
}

// A job for git and everything it starts that kills them all when its last
// handle closes: ours is the only one (not inheritable, never duplicated),
// so when the caller dies, however it dies, the system closes it and git's
// whole tree ends. None when the process cannot be put in a job (nested jobs
// are refused before Windows 8); then git outlives a caller that dies.
UniqueHandle create_job_for(HANDLE process) {
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job || !set_job_limits(job.get(), JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) ||
        !AssignProcessToJobObject(job.get(), process)) {
        return UniqueHandle();
    }
    return job;
}

}  // namespace

struct ChildProcess::State {
    UniqueHandle process;
    // None when the process could not be put in a job (nested jobs are
    // refused before Windows 8); then only git itself can be terminated.
    UniqueHandle job;  // kills on close; see release_job()
    // Manual-reset: set by terminate(), it stays set for a collect() that
    // starts later.
    UniqueHandle cancel;
    UniqueHandle stdin_write;
    UniqueHandle stdout_read;
    UniqueHandle stderr_read;
    std::uint32_t pid = 0;
    // A terminated git's job is closed still killing, so that nothing it
    // started survives it.
    std::atomic<bool> terminated{false};
    OutputClock* output_clock = nullptr;                  // see note_output_in()
    const ChildProcess::ErrorEcho* error_echo = nullptr;  // see echo_error_to()
    // relay_until() and relay_rest(): a read stays in flight from one call to
    // the next. Declared after the pipe handles, so they are destroyed (their
    // reads cancelled) before the handles close.
    std::string relayed[2];
    std::unique_ptr<PipeReader> relay_readers[2];

    // When git ended by itself, what it started (a background gc, a daemon)
    // lives on: the job stops killing on close before it is closed.
    void release_job() noexcept {
        if (job) {
            set_job_limits(job.get(), 0);
            job.reset();
        }
    }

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

void keep_off_callers_console(ProcessCommand& command) {
    command.creation_flags |= CREATE_NEW_PROCESS_GROUP;
    if (GetConsoleWindow() == nullptr) {
        command.creation_flags |= CREATE_NO_WINDOW;
    }
}

std::string describe_spawn_failure(std::string_view program, std::error_code error) {
    const std::filesystem::path name(utf8_to_utf16_lossy(program));
    if (is_batch_file_name(name)) {
        return std::string(program) +
               " is a batch file, which only cmd.exe runs and which reads arguments by its own "
               "rules; give cmd.exe /c as the program if that is meant";
    }
    if (error == win32_error(ERROR_FILE_NOT_FOUND)) {
        return std::string(program) +
               (name.has_parent_path() ? " was not found" : " was not found on PATH");
    }
    return error.message() + " (Windows error " + std::to_string(error.value()) + ")";
}

void kill_process(std::uint32_t pid) {
    UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, pid));
    if (!process) {
        return;
    }
    TerminateProcess(process.get(), 1);
}

Result<ChildProcess, std::error_code> ChildProcess::spawn(const ProcessCommand& command) {
    // Only programs proper: CreateProcessW cannot start a batch file by
    // itself, and one started through cmd.exe would re-parse our arguments
    // by cmd's rules.
    const std::filesystem::path name(utf8_to_utf16_lossy(command.program));
    if (is_batch_file_name(name)) {
        return unexpected(win32_error(ERROR_BAD_EXE_FORMAT));
    }
    const std::optional<std::filesystem::path> program = resolve_program(name, command.directory);
    if (!program) {
        return unexpected(win32_error(ERROR_FILE_NOT_FOUND));
    }
    std::optional<std::wstring> command_line = command_line_for(*program, command.args);
    if (!command_line) {
        return unexpected(win32_error(ERROR_INVALID_PARAMETER));
    }

    std::optional<std::wstring> environment;
    if (changes_anything(command.environment)) {
        auto block = environment_block(command.environment);
        if (!block) {
            return unexpected(block.error());
        }
        environment = std::move(*block);
    }

    auto state = std::make_unique<State>();
    state->cancel.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!state->cancel) {
        return unexpected(last_win32_error());
    }

    // The child's ends are closed when this function returns, so that each
    // pipe ends as soon as the child (and whatever inherited from it) closes
    // its copy.
    UniqueHandle child_stdin;
    if (command.pipe_stdin) {
        auto input = create_pipe(PipeDirection::kToChild);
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
    auto output = create_pipe(PipeDirection::kToUs);
    if (!output) {
        return unexpected(output.error());
    }
    state->stdout_read = std::move(output->ours);
    UniqueHandle child_stderr;
    if (!command.error_into_output) {
        auto error = create_pipe(PipeDirection::kToUs);
        if (!error) {
            return unexpected(error.error());
        }
        state->stderr_read = std::move(error->ours);
        child_stderr = std::move(error->childs);
    }

    // Each handle once in the list, also when standard error shares the
    // output's pipe.
    const std::array<HANDLE, 3> inherited{
        child_stdin.get(), output->childs.get(),
        command.error_into_output ? output->childs.get() : child_stderr.get()};
    auto handle_list = InheritedHandleList::create(
        std::span<const HANDLE>(inherited.data(), command.error_into_output ? 2 : 3));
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
    const DWORD flags = command.creation_flags | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT |
                        CREATE_UNICODE_ENVIRONMENT;
    PROCESS_INFORMATION info{};
    const auto start = [&](const std::wstring& application) {
        return CreateProcessW(application.c_str(), command_line->data(), nullptr, nullptr, TRUE,
                              flags, environment ? environment->data() : nullptr,
                              command.directory != nullptr ? command.directory->c_str() : nullptr,
                              &startup.StartupInfo, &info) != 0;
    };
    // The first refusal is the one reported: it concerns the path as found.
    std::optional<DWORD> first_error;
    bool started = false;
    for (const std::wstring& name : application_names(*program)) {
        if (start(name)) {
            started = true;
            break;
        }
        first_error = first_error.value_or(GetLastError());
    }
    if (!started) {
        return unexpected(win32_error(first_error.value_or(ERROR_FILE_NOT_FOUND)));
    }
    state->process.reset(info.hProcess);
    const UniqueHandle thread(info.hThread);
    state->pid = GetProcessId(info.hProcess);

    state->job = create_job_for(state->process.get());
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        const std::error_code resume_error = last_win32_error();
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
    if (!state_->terminated.load(std::memory_order_acquire)) {
        state_->release_job();
    }
}

std::uint32_t ChildProcess::id() const {
    return state_->pid;
}

void ChildProcess::write_input_and_close(std::string_view input) {
    const UniqueHandle pipe = std::move(state_->stdin_write);
    if (pipe) {
        write_until_cancelled(pipe.get(), input, state_->cancel.get());
    }
}

Result<CollectedOutput, std::error_code> ChildProcess::collect(std::chrono::milliseconds grace) {
    CollectedOutput collected;
    {
        PipeReader out(state_->stdout_read.get(), collected.out, state_->output_clock);
        PipeReader err(state_->stderr_read.get(), collected.err, state_->output_clock,
                       state_->error_echo);
        const std::array<PipeReader*, 2> readers{&out, &err};
        if (const std::error_code error = drain_pipes(readers, state_->cancel.get(), grace)) {
            return unexpected(error);
        }
    }
    state_->stdout_read.reset();
    state_->stderr_read.reset();

    if (WaitForSingleObject(state_->process.get(), INFINITE) != WAIT_OBJECT_0) {
        return unexpected(last_win32_error());
    }
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(state_->process.get(), &exit_code)) {
        return unexpected(last_win32_error());
    }
    collected.exit_code = exit_code;
    return collected;
}

void ChildProcess::note_output_in(OutputClock& clock) noexcept {
    state_->output_clock = &clock;
}

void ChildProcess::echo_error_to(const ErrorEcho& echo) noexcept {
    state_->error_echo = &echo;
}

Result<CollectedBuffers, std::error_code> ChildProcess::collect_buffers(
    std::chrono::milliseconds grace) {
    auto collected = collect(grace);
    if (!collected) {
        return unexpected(collected.error());
    }
    return CollectedBuffers{OutputBuffer(std::move(collected->out)),
                            OutputBuffer(std::move(collected->err)), collected->exit_code};
}

Result<std::optional<CollectedBuffers>, std::error_code> ChildProcess::collect_buffers_until(
    std::chrono::milliseconds, std::chrono::steady_clock::time_point) {
    return std::optional<CollectedBuffers>();
}

namespace {

// How long the rest of the output may take to arrive once the job has ended:
// what is still in a pipe comes at once; a writer that escaped the job is
// not waited for.
constexpr DWORD kRelayRestWait = 200;

// Starts a read on every reader that has none in flight, and lists the
// events to wait for after `first`.
Result<DWORD, std::error_code> start_relay_reads(ChildProcess::State& s,
                                                 std::array<HANDLE, 3>& waits,
                                                 std::array<int, 3>& owners, DWORD count);

}  // namespace

Result<bool, std::error_code> ChildProcess::relay_until(
    const RelaySink& sink, std::chrono::steady_clock::time_point until) {
    State& s = *state_;
    while (true) {
        std::array<HANDLE, 3> waits{};
        std::array<int, 3> owners{};
        // The process comes first: WaitForMultipleObjects reports the lowest
        // signalled index, and output that never stops must not hide its end
        // (relay_rest() takes what is left).
        waits[0] = s.process.get();
        owners[0] = -1;
        auto count = start_relay_reads(s, waits, owners, 1);
        if (!count) {
            return unexpected(count.error());
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        const DWORD timeout =
            static_cast<DWORD>(std::clamp<long long>(left.count(), 0, 0x7fffffff));
        const DWORD signalled = WaitForMultipleObjects(*count, waits.data(), FALSE, timeout);
        if (signalled == WAIT_TIMEOUT) {
            return false;
        }
        if (signalled == WAIT_OBJECT_0) {
            return true;
        }
        if (signalled == WAIT_FAILED || signalled >= WAIT_OBJECT_0 + *count) {
            return unexpected(last_win32_error());
        }
        for (DWORD i = 1; i < *count; ++i) {
            if (WaitForSingleObject(waits[i], 0) != WAIT_OBJECT_0) {
                continue;
            }
            const int k = owners[i];
            if (const std::error_code error = s.relay_readers[k]->finish()) {
                return unexpected(error);
            }
            if (!s.relayed[k].empty()) {
                sink(k == 1, s.relayed[k]);
                s.relayed[k].clear();
            }
        }
    }
}

void ChildProcess::relay_rest(const RelaySink& sink) {
    State& s = *state_;
    const ULONGLONG deadline = GetTickCount64() + kRelayRestWait;
    while (true) {
        std::array<HANDLE, 3> waits{};
        std::array<int, 3> owners{};
        auto count = start_relay_reads(s, waits, owners, 0);
        const ULONGLONG now = GetTickCount64();
        if (!count || *count == 0 || now >= deadline) {
            break;
        }
        const DWORD signalled =
            WaitForMultipleObjects(*count, waits.data(), FALSE, static_cast<DWORD>(deadline - now));
        if (signalled == WAIT_TIMEOUT || signalled == WAIT_FAILED) {
            break;
        }
        bool failed = false;
        for (DWORD i = 0; i < *count; ++i) {
            if (WaitForSingleObject(waits[i], 0) != WAIT_OBJECT_0) {
                continue;
            }
            const int k = owners[i];
            failed = failed || static_cast<bool>(s.relay_readers[k]->finish());
            if (!s.relayed[k].empty()) {
                sink(k == 1, s.relayed[k]);
                s.relayed[k].clear();
            }
        }
        if (failed) {
            break;
        }
    }
    // Cancels a read still in flight before its pipe closes.
    s.relay_readers[0].reset();
    s.relay_readers[1].reset();
    s.stdout_read.reset();
    s.stderr_read.reset();
}

namespace {

Result<DWORD, std::error_code> start_relay_reads(ChildProcess::State& s,
                                                 std::array<HANDLE, 3>& waits,
                                                 std::array<int, 3>& owners, DWORD count) {
    const HANDLE pipes[2] = {s.stdout_read.get(), s.stderr_read.get()};
    for (int k = 0; k < 2; ++k) {
        if (pipes[k] == nullptr) {
            continue;
        }
        if (!s.relay_readers[k]) {
            s.relay_readers[k] = std::make_unique<PipeReader>(pipes[k], s.relayed[k]);
        }
        if (const std::error_code error = s.relay_readers[k]->start()) {
            return unexpected(error);
        }
        if (!s.relay_readers[k]->at_end()) {
            owners[count] = k;
            waits[count++] = s.relay_readers[k]->event();
        }
    }
    return count;
}

}  // namespace

ChildProcess::ExitStatus ChildProcess::exit_status() const {
    DWORD code = 0;
    GetExitCodeProcess(state_->process.get(), &code);
    return {false, static_cast<long long>(code)};
}

void ChildProcess::request_stop() noexcept {
    terminate();
}

void ChildProcess::terminate() noexcept {
    state_->terminated.store(true, std::memory_order_release);
    state_->terminate_all();
    SetEvent(state_->cancel.get());
}

}  // namespace qel
