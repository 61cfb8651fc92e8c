#include <windows.h>
// after windows.h
#include <tlhelp32.h>

#include <string>
#include <utility>

#include "background_process.hpp"
#include "sync_fixtures/fixture_failure.hpp"
#include "sync_fixtures/native_text.hpp"
#include "sync_fixtures/windows_command_line.hpp"

namespace qel::testing {

namespace {

class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (valid()) {
            ::CloseHandle(handle_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle& operator=(Handle&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

  private:
    HANDLE handle_ = nullptr;
};

HANDLE open_for_child(const std::filesystem::path& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.bInheritHandle = TRUE;
    return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool is_alive(DWORD pid) {
    const Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    DWORD code = 0;
    return process.valid() && ::GetExitCodeProcess(process.get(), &code) && code == STILL_ACTIVE;
}

}  // namespace

struct BackgroundProcess::State {
    Handle process;
    DWORD pid = 0;
    std::optional<std::uint32_t> exit_code;
};

BackgroundProcess::BackgroundProcess(const std::filesystem::path& program,
                                     const std::vector<std::string>& args,
                                     const std::filesystem::path& out_file,
                                     const std::filesystem::path& err_file)
    : state_(std::make_unique<State>()) {
    const Handle in(open_for_child(L"NUL", GENERIC_READ, OPEN_EXISTING));
    const Handle out(open_for_child(out_file, GENERIC_WRITE, CREATE_ALWAYS));
    const Handle err(open_for_child(err_file, GENERIC_WRITE, CREATE_ALWAYS));
    if (!in.valid() || !out.valid() || !err.valid()) {
        fail_test("cannot open the output files of " + native_to_utf8_lossy(program.native()));
    }
    std::vector<std::wstring> argv{program.native()};
    for (const std::string& arg : args) {
        argv.push_back(utf8_to_native(arg));
    }
    std::wstring command_line = windows_command_line(argv);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.get();
    startup.hStdOutput = out.get();
    startup.hStdError = err.get();
    PROCESS_INFORMATION info{};
    // A process group of its own, so that Ctrl-Break reaches it and not
    // the test.
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                          CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
                          &startup, &info)) {
        fail_test("cannot start " + native_to_utf8_lossy(program.native()) + ": error " +
                  std::to_string(::GetLastError()));
    }
    ::CloseHandle(info.hThread);
    state_->process = Handle(info.hProcess);
    state_->pid = info.dwProcessId;
}

BackgroundProcess::~BackgroundProcess() {
    if (!state_->exit_code) {
        ::TerminateProcess(state_->process.get(), 1);
        ::WaitForSingleObject(state_->process.get(), INFINITE);
    }
}

std::uint32_t BackgroundProcess::pid() const {
    return state_->pid;
}

void BackgroundProcess::request_stop() {
    if (state_->exit_code) {
        return;
    }
    // The tool's stop event, as a scheduled task or a service manager would
    // set it. Ctrl-Break is sent as well, but Wine does not deliver console
    // control events between processes of a test run (there is no console),
    // so under Wine only the event shows the stop; the console handler is
    // not exercised there.
    const std::wstring name = L"Local\\qel-sync-stop-" + std::to_wstring(state_->pid);
    const Handle event(::OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str()));
    if (!event.valid() || !::SetEvent(event.get())) {
        fail_test("cannot set the stop event of process " + std::to_string(state_->pid));
    }
    ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, state_->pid);
}

void BackgroundProcess::interrupt() {
    request_stop();
}

void BackgroundProcess::hang_up() {
    request_stop();
}

std::optional<std::uint32_t> BackgroundProcess::wait_for_exit(std::chrono::milliseconds limit) {
    if (!state_->exit_code &&
        ::WaitForSingleObject(state_->process.get(), static_cast<DWORD>(limit.count())) ==
            WAIT_OBJECT_0) {
        DWORD code = 0;
        ::GetExitCodeProcess(state_->process.get(), &code);
        state_->exit_code = code;
    }
    return state_->exit_code;
}

std::vector<std::uint32_t> BackgroundProcess::live_descendants() const {
    // The parent's id stays recorded after the parent has ended.
    std::vector<std::uint32_t> found;
    const Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) {
        fail_test("cannot list processes");
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ParentProcessID == state_->pid && is_alive(entry.th32ProcessID)) {
            found.push_back(entry.th32ProcessID);
        }
    }
    return found;
}

}  // namespace qel::testing
