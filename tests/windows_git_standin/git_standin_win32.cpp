// git.exe for the Windows test lane under Wine, where a Windows program
// cannot start the Linux git with pipes: it has the relay (git_relay.py)
// run the real git and behaves to its caller as that git does. Arguments
// and GIT_* variables reach git unchanged except that Windows drive paths
// become the Linux paths they name; the three standard streams are relayed
// both ways as they flow, byte for byte; the exit code is git's. When this
// process is terminated, the relay sees the connection drop and kills git
// and everything git started.

// Winsock must come before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <shellapi.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "relay_link_win32.hpp"
#include "relayed_git_win32.hpp"

namespace qel::git_standin {
namespace {

// What git itself exits with when it cannot do its work at all.
constexpr int kCannotRun = 128;

std::filesystem::path own_directory() {
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer).parent_path();
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool write_all(HANDLE handle, std::string_view bytes) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    while (!bytes.empty()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

void complain(std::string_view message) {
    write_all(::GetStdHandle(STD_ERROR_HANDLE), "git stand-in: " + std::string(message) + "\n");
}

std::vector<std::wstring> arguments() {
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::wstring> args;
    for (int i = 1; argv != nullptr && i < count; ++i) {
        args.emplace_back(argv[i]);
    }
    ::LocalFree(argv);
    return args;
}

// A pipe reports its end as ERROR_BROKEN_PIPE; a zero-byte read from a
// pipe is an empty write on the other side, not the end of the input.
void relay_standard_input(const std::shared_ptr<RelayLink>& link) {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    const bool is_pipe =
        input != nullptr && input != INVALID_HANDLE_VALUE && ::GetFileType(input) == FILE_TYPE_PIPE;
    std::string buffer(1 << 16, '\0');
    while (input != nullptr && input != INVALID_HANDLE_VALUE) {
        DWORD got = 0;
        if (!::ReadFile(input, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            break;
        }
        // Wine reports the end of a Linux pipe (a shell's) as a zero-byte
        // read, on which PeekNamedPipe fails; an open Windows pipe answers.
        if (got == 0 &&
            (!is_pipe || !::PeekNamedPipe(input, nullptr, 0, nullptr, nullptr, nullptr))) {
            break;
        }
        if (got > 0 && !link->send(frame::kInput, std::string_view(buffer.data(), got))) {
            return;
        }
    }
    link->send(frame::kInputEnd);
}

// Output for a stream this side can no longer write is dropped, and the
// relay closes git's end of that stream, so that git meets a broken pipe
// as it would here.
std::function<bool(std::string_view)> writer_to(DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    return [handle](std::string_view bytes) { return write_all(handle, bytes); };
}

int run() {
    RelayedGitEnds ends;
    // Reading standard input may block for good (an inherited console, a
    // pipe nobody closes) while git has long finished; no Win32 call
    // reliably interrupts such a read, so the thread is left to end with
    // the process, holding its own share of the link.
    ends.start_input = [](const std::shared_ptr<RelayLink>& link) {
        std::thread(relay_standard_input, link).detach();
    };
    ends.output = writer_to(STD_OUTPUT_HANDLE);
    ends.error = writer_to(STD_ERROR_HANDLE);
    const RelayedGitResult result =
        run_relayed_git(own_directory() / kPortFileName, arguments(), ends);
    if (!result.exit_code) {
        complain(result.failure);
        return kCannotRun;
    }
    return static_cast<int>(*result.exit_code);
}

}  // namespace
}  // namespace qel::git_standin

int main() {
    return qel::git_standin::run();
}
