#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cwctype>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "hook_runner.hpp"
#include "stop_signal.hpp"
#include "windows_command_line_text.hpp"

namespace qel::cli {

namespace {

namespace fs = std::filesystem;

class OwnedHandle {
  public:
    explicit OwnedHandle(HANDLE handle = nullptr)
        : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~OwnedHandle() {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
        }
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

  private:
    HANDLE handle_;
};

// The attribute list that names the only handles the hook inherits, so that
// nothing else the tool has open (a git's pipe end on another thread, the
// settings lock) lives on in the hook or what it starts.
class InheritedHandles {
  public:
    explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            return;
        }
        list_ = list;
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            DeleteProcThreadAttributeList(list_);
            list_ = nullptr;
        }
    }
    ~InheritedHandles() {
        if (list_ != nullptr) {
            DeleteProcThreadAttributeList(list_);
        }
    }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

  private:
    std::vector<HANDLE> handles_;
    std::vector<std::byte> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

class EnvironmentStrings {
  public:
    EnvironmentStrings() : block_(GetEnvironmentStringsW()) {}
    ~EnvironmentStrings() {
        if (block_ != nullptr) {
            FreeEnvironmentStringsW(block_);
        }
    }
    EnvironmentStrings(const EnvironmentStrings&) = delete;
    EnvironmentStrings& operator=(const EnvironmentStrings&) = delete;
    const wchar_t* get() const { return block_; }

  private:
    wchar_t* block_;
};

std::wstring to_wide(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string to_utf8(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size,
                        nullptr, nullptr);
    return narrow;
}

std::string error_text(DWORD code) {
    return std::system_category().message(static_cast<int>(code)) + " (Windows error " +
           std::to_string(code) + ")";
}

HookOutcome not_started(std::string problem) {
    return {HookOutcome::Kind::NotStarted, 0, std::move(problem)};
}

bool same_name(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool is_file(const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

// The program as CreateProcessW must be given it. Only programs proper are
// taken: a .bat or .cmd file would run through cmd.exe, which reads the
// command line by rules of its own (and expands %VARIABLES%), so that the
// arguments would no longer arrive as given.
std::optional<fs::path> find_program(const fs::path& program, const fs::path& directory,
                                     std::string& problem) {
    const auto candidates = [](const fs::path& base) {
        std::vector<fs::path> paths{base};
        if (!base.has_extension()) {
            paths.push_back(fs::path(base).concat(L".exe"));
        }
        return paths;
    };
    std::vector<fs::path> tried;
    if (program.has_parent_path() || program.is_absolute()) {
        tried = candidates(program.is_absolute() ? program : directory / program);
    } else {
        const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
        std::wstring path_list(size, L'\0');
        path_list.resize(GetEnvironmentVariableW(L"PATH", path_list.data(), size));
        std::size_t start = 0;
        while (start <= path_list.size()) {
            std::size_t end = path_list.find(L';', start);
            if (end == std::wstring::npos) {
                end = path_list.size();
            }
            std::wstring entry = path_list.substr(start, end - start);
            entry.erase(std::remove(entry.begin(), entry.end(), L'"'), entry.end());
            if (!entry.empty()) {
                for (fs::path& candidate : candidates(fs::path(entry) / program)) {
                    tried.push_back(std::move(candidate));
                }
            }
            start = end + 1;
        }
    }
    for (const fs::path& candidate : tried) {
        if (!is_file(candidate)) {
            continue;
        }
        const std::wstring extension = candidate.extension().native();
        if (same_name(extension, L".bat") || same_name(extension, L".cmd")) {
            problem = to_utf8(candidate.native()) +
                      " is a batch file, which only cmd.exe runs and which reads arguments by its "
                      "own rules; give cmd.exe /c as the program if that is meant";
            return std::nullopt;
        }
        return candidate;
    }
    problem = to_utf8(program.native()) +
              (tried.size() > 2 ? " was not found on PATH" : " was not found");
    return std::nullopt;
}

// The inherited environment block with the hook's variables in place of any
// of the same name (names compare without regard to case, as Windows does).
std::wstring environment_block(const std::vector<std::pair<std::wstring, std::wstring>>& added) {
    std::wstring block;
    const EnvironmentStrings inherited;
    for (const wchar_t* entry = inherited.get(); entry != nullptr && *entry != L'\0';
         entry += wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        // "=C:=C:\dir" entries keep the drives' current directories; their
        // name starts after the first '='.
        const std::wstring_view name = text.substr(0, text.find(L'=', 1));
        const bool replaced = std::any_of(added.begin(), added.end(), [&](const auto& variable) {
            return same_name(variable.first, name);
        });
        if (!replaced) {
            block.append(text);
            block += L'\0';
        }
    }
    for (const auto& [name, value] : added) {
        block += name + L'=' + value;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

OwnedHandle open_null_device(DWORD access) {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof(attributes);
    attributes.bInheritHandle = TRUE;
    return OwnedHandle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                                   OPEN_EXISTING, 0, nullptr));
}

// A handle the hook inherits as its standard output or error: a duplicate
// of the tool's own (so that the tool's stays as it was), or the null
// device when the tool has none.
OwnedHandle inheritable_output(DWORD which) {
    const HANDLE own = GetStdHandle(which);
    HANDLE duplicate = nullptr;
    if (own != nullptr && own != INVALID_HANDLE_VALUE &&
        DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &duplicate, 0, TRUE,
                        DUPLICATE_SAME_ACCESS)) {
        return OwnedHandle(duplicate);
    }
    return open_null_device(GENERIC_WRITE);
}

enum class Waited { Exited, DeadlinePassed, StopRequested };

// Waits for the process for at most `limit`, in parts of kHookStopCheck
// between which it looks for a stop request of the tool.
Waited wait_for_exit(HANDLE process, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (StopSignal::requested_now()) {
            return Waited::StopRequested;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        const DWORD part =
            static_cast<DWORD>(std::clamp<long long>(left, 0, kHookStopCheck.count()));
        const DWORD waited = WaitForSingleObject(process, part);
        if (waited == WAIT_OBJECT_0) {
            return Waited::Exited;
        }
        if (waited != WAIT_TIMEOUT || left <= static_cast<long long>(part)) {
            return Waited::DeadlinePassed;
        }
    }
}

}  // namespace

HookOutcome run_hook(const HookRun& run) {
    if (run.command.empty() || run.command.front().empty()) {
        return not_started("no program was given");
    }
    std::string problem;
    const std::optional<fs::path> program =
        find_program(fs::path(to_wide(run.command.front())), run.directory, problem);
    if (!program) {
        return not_started(problem);
    }
    const std::optional<std::string> line = windows_command_line(run.command);
    if (!line) {
        return not_started("a program name with a double quote cannot be passed on");
    }
    std::wstring command_line = to_wide(*line);

    std::vector<std::pair<std::wstring, std::wstring>> variables;
    if (!run.directory_variable.empty()) {
        std::error_code ignored;
        const fs::path absolute = fs::absolute(run.directory, ignored);
        variables.emplace_back(to_wide(run.directory_variable),
                               (absolute.empty() ? run.directory : absolute).native());
    }
    for (const auto& [name, value] : run.environment) {
        variables.emplace_back(to_wide(name), to_wide(value));
    }
    std::wstring environment = environment_block(variables);

    const OwnedHandle input = open_null_device(GENERIC_READ);
    const OwnedHandle output =
        inheritable_output(run.output_to_stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    const OwnedHandle error = inheritable_output(STD_ERROR_HANDLE);
    if (!input || !output || !error) {
        return not_started("its standard streams could not be set up: " +
                           error_text(GetLastError()));
    }
    const InheritedHandles inherited({input.get(), output.get(), error.get()});
    if (inherited.get() == nullptr) {
        return not_started(error_text(GetLastError()));
    }

    // The job ends the hook and everything it started, at the time limit,
    // after its exit, and on any way out of this function.
    const OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job || !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                         sizeof(limits))) {
        return not_started("no job object for it: " + error_text(GetLastError()));
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = output.get();
    startup.StartupInfo.hStdError = error.get();
    startup.lpAttributeList = inherited.get();
    // Suspended until it is in the job, so that nothing it starts escapes.
    // A process group of its own: Ctrl-C meant for the tool does not reach
    // it. Without a console of the tool's own (a scheduled task, a
    // service), a console program would open a window of its own.
    DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                  CREATE_NEW_PROCESS_GROUP;
    if (GetConsoleWindow() == nullptr) {
        flags |= CREATE_NO_WINDOW;
    }
    const std::wstring directory = run.directory.empty() ? std::wstring() : run.directory.native();
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program->c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                        environment.data(), directory.empty() ? nullptr : directory.c_str(),
                        &startup.StartupInfo, &info)) {
        return not_started(error_text(GetLastError()));
    }
    const OwnedHandle process(info.hProcess);
    const OwnedHandle thread(info.hThread);
    if (!AssignProcessToJobObject(job.get(), process.get())) {
        const DWORD code = GetLastError();
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), INFINITE);
        return not_started("it could not be put in a job object: " + error_text(code));
    }
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        const DWORD code = GetLastError();
        TerminateJobObject(job.get(), 1);
        WaitForSingleObject(process.get(), INFINITE);
        return not_started(error_text(code));
    }

    // Windows cannot ask a console program without a console to end: at a
    // stop request, as at the time limit, the job is terminated at once.
    const Waited waited = wait_for_exit(process.get(), run.time_limit);
    // At the time limit all of it; after an exit whatever it left running.
    TerminateJobObject(job.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    if (waited == Waited::StopRequested) {
        return {HookOutcome::Kind::Stopped, 0, {}};
    }
    if (waited == Waited::DeadlinePassed) {
        return {HookOutcome::Kind::TimedOut, 0, {}};
    }
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    return {HookOutcome::Kind::Exited, static_cast<long long>(code), {}};
}

}  // namespace qel::cli
