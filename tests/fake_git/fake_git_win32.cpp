/*
 * Windows side of the fake git's platform layer: arguments, standard streams, child processes and
 * appends to shared record files. Text is UTF-8 at the interface and UTF-16 at each system call,
 * with `wide` and `narrow` converting between them. Both ways of launching a program build an
 * argv, choose a standard input and go through `start`, which supplies output and error, so a
 * child writes where this process writes. Failures come back as false, empty, 0 or -1, and a
 * failed launch also puts a message on standard error.
 */
#include <windows.h>

#include <shellapi.h>

#include "fake_git/fake_git_platform.hpp"
#include "fake_git/script.hpp"
#include "sync_fixtures/utf8.hpp"
#include "sync_fixtures/windows_command_line.hpp"

namespace qel::fake_git {
namespace {

// Every byte, or false at the first write that fails.
bool write_whole(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        // The length parameter is a DWORD, so a large view goes out in pieces of at most 1 MiB:
        // 2.5 MiB takes at least three writes.
        const auto length = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        if (!::WriteFile(handle, bytes.data(), length, &written, nullptr) || written == 0) {
            return false;
        }
        // A pipe may accept less than was offered, so only the bytes reported as written are
        // dropped. A write of zero bytes counts as failure above, or this loop would never end.
        bytes.remove_prefix(written);
    }
    return true;
}

// Best effort: with no usable handle the bytes are dropped, and a failed write is not reported to
// the caller.
void write_all(DWORD which, std::string_view bytes) {
    const HANDLE handle = ::GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        write_whole(handle, bytes);
    }
}

std::wstring wide(std::string_view utf8) {
    const std::u16string text = qel::testing::fixture_utf8_to_utf16(utf8);
    return std::wstring(text.begin(), text.end());
}

std::string narrow(std::wstring_view text) {
    return qel::testing::fixture_lossy_utf16_to_utf8(std::u16string(text.begin(), text.end()));
}

// An inheritable copy of one of our standard handles, or null.
HANDLE inheritable_std_handle(DWORD which) {
    const HANDLE own = ::GetStdHandle(which);
    HANDLE copy = nullptr;
    if (own == nullptr || own == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

// Reading NUL gives end of file at once, so a child with this input never waits for data or shares
// ours. The caller closes the handle.
HANDLE inheritable_null_input() {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.bInheritHandle = TRUE;
    const HANDLE handle = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &attributes, OPEN_EXISTING, 0, nullptr);
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

void close_if_set(HANDLE handle) {
    if (handle != nullptr) {
        ::CloseHandle(handle);
    }
}

// Starts `program` with the given standard handles; empty on failure.
std::optional<PROCESS_INFORMATION> start(const std::filesystem::path& program,
                                         std::vector<std::wstring> argv, HANDLE in, DWORD flags) {
    // CreateProcessW may modify the command line buffer, so it needs a mutable string of its own.
    std::wstring command_line = qel::testing::windows_command_line(argv);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = inheritable_std_handle(STD_OUTPUT_HANDLE);
    startup.hStdError = inheritable_std_handle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    bool started = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                    flags, nullptr, nullptr, &startup, &info);
    if (!started && (flags & CREATE_BREAKAWAY_FROM_JOB) != 0 &&
        ::GetLastError() == ERROR_ACCESS_DENIED) {
        // The job does not allow breakaway; stay inside it.
        started =
            ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                             flags & ~CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr, &startup, &info);
    }
    // Closing the handles may overwrite the thread's last error, so it is saved here and set again
    // for the callers, which print it.
    const DWORD error = started ? ERROR_SUCCESS : ::GetLastError();
    close_if_set(startup.hStdOutput);
    close_if_set(startup.hStdError);
    if (!started) {
        ::SetLastError(error);
        return std::nullopt;
    }
    ::CloseHandle(info.hThread);
    // The caller now owns `hProcess` and must close it.
    return info;
}

}  // namespace

// The parameters are ignored because the narrow argv has already passed through the ANSI code
// page, which can lose characters. The program name is left out, so the first element is argv[1].
std::vector<std::string> utf8_arguments(int, char**) {
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; argv != nullptr && i < count; ++i) {
        args.push_back(narrow(argv[i]));
    }
    ::LocalFree(argv);
    return args;
}

std::filesystem::path own_executable() {
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        // A truncated path returns the full buffer size, so only a smaller length proves that it
        // fitted. Otherwise the buffer doubles, from 260 to 520 and so on. A failed call returns 0
        // and gives an empty path.
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::uint32_t own_pid() {
    return ::GetCurrentProcessId();
}

void write_stdout(std::string_view bytes) {
    write_all(STD_OUTPUT_HANDLE, bytes);
}
void write_stderr(std::string_view bytes) {
    write_all(STD_ERROR_HANDLE, bytes);
}

// Appends at most 64 KiB to `sink` and keeps what is there. End of input and a read error both
// return false, so a caller can loop until then.
bool read_stdin_chunk(std::string& sink) {
    const HANDLE handle = ::GetStdHandle(STD_INPUT_HANDLE);
    char buffer[65536];
    DWORD got = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !::ReadFile(handle, buffer, sizeof buffer, &got, nullptr) || got == 0) {
        return false;
    }
    sink.append(buffer, got);
    return true;
}

// The cap keeps large values from wrapping in the cast to DWORD and stays one below INFINITE,
// which would sleep forever.
void sleep_ms(std::uint64_t ms) {
    ::Sleep(static_cast<DWORD>(std::min<std::uint64_t>(ms, INFINITE - 1)));
}

std::uint32_t start_sleeping_copy(std::uint64_t ms, bool detached) {
    const std::filesystem::path self = own_executable();
    const HANDLE in = inheritable_null_input();
    // Breakaway lets the copy outlive the job this process runs in, where the job allows it; the
    // new group keeps a Ctrl+C meant for our group from reaching it.
    const DWORD flags = detached ? CREATE_BREAKAWAY_FROM_JOB | CREATE_NEW_PROCESS_GROUP : 0;
    // The copy still inherits our output and error, so a reader of those pipes sees no end of file
    // until the copy exits too.
    const std::optional<PROCESS_INFORMATION> info =
        start(self, {self.native(), wide(kGrandchildMode), std::to_wstring(ms)}, in, flags);
    const DWORD error = info ? ERROR_SUCCESS : ::GetLastError();
    close_if_set(in);
    if (!info) {
        write_stderr("fake git: starting a copy of itself failed: Windows error " +
                     std::to_string(error) + "\n");
        return 0;
    }
    ::CloseHandle(info->hProcess);
    // Nothing waits for the copy. Closing our handle does not end it, and the process id is all
    // the caller gets.
    return info->dwProcessId;
}

// Windows cannot replace a running process image, so this runs the program as a child on our three
// standard streams, waits without limit and returns its exit code.
int run_in_place(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<std::wstring> argv{program.native()};
    for (const std::string& arg : args) {
        argv.push_back(wide(arg));
    }
    const HANDLE in = inheritable_std_handle(STD_INPUT_HANDLE);
    const std::optional<PROCESS_INFORMATION> info = start(program, std::move(argv), in, 0);
    close_if_set(in);
    if (!info) {
        write_stderr("fake git: cannot run " + narrow(program.native()) + ": Windows error " +
                     std::to_string(::GetLastError()) + "\n");
        return -1;
    }
    ::WaitForSingleObject(info->hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(info->hProcess, &code);
    ::CloseHandle(info->hProcess);
    return static_cast<int>(code);
}

std::optional<std::vector<int>> open_descriptors() {
    return std::nullopt;
}

std::optional<std::string> describe_console() {
    DWORD ids[16];
    // The call returns the number of attached processes even when the array is too small, and 0
    // without a console.
    const DWORD attached = ::GetConsoleProcessList(ids, 16);
    return std::string("window=") + (::GetConsoleWindow() != nullptr ? "yes" : "no") +
           " attached=" + std::to_string(attached);
}

bool append_record(const std::filesystem::path& file, std::string_view bytes) {
    const HANDLE handle =
        ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    // Every copy takes the same lock, past any size the file will reach,
    // before it finds the end; it waits for the others' appends.
    OVERLAPPED whole{};
    bool done = ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) != 0;
    if (done) {
        LARGE_INTEGER end{};
        // The end is looked up only under the lock; a position found earlier could be stale and
        // overwrite another copy's record.
        done = ::SetFilePointerEx(handle, LARGE_INTEGER{}, &end, FILE_END) != 0 &&
               write_whole(handle, bytes);
        OVERLAPPED unlock{};
        ::UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &unlock);
    }
    // CloseHandle comes first in the condition so that the handle is closed even when the append
    // failed.
    return ::CloseHandle(handle) != 0 && done;
}

// Going through UTF-16 keeps the path constructor from reading the bytes in the ANSI code page.
std::filesystem::path path_from_utf8(const std::string& text) {
    return wide(text);
}

}  // namespace qel::fake_git
