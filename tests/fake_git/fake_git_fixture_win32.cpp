/*
 * Tells whether a process is running, and ends one, through a handle opened from its id. The open
 * handle keeps the id from passing to another process between the checks and the kill.
 */
#include <windows.h>

#include <string>

#include "fake_git/fake_git_fixture.hpp"

namespace qel::testing {

bool process_is_gone(std::uint32_t pid) {
    const HANDLE process =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) {
        // Access denied means the process exists but belongs to someone else.
        return ::GetLastError() != ERROR_ACCESS_DENIED;
    }
    // With a zero timeout this only asks: a process handle is signaled once the process has ended.
    const bool exited = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return exited;
}

bool end_process_running(std::uint32_t pid, const std::filesystem::path& program) {
    const HANDLE process = ::OpenProcess(
        PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) {
        return false;
    }
    bool ended = false;
    std::wstring image(32768, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    // WAIT_TIMEOUT means still running. The size goes in as the buffer's capacity and comes back
    // as the path's length.
    if (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
        ::QueryFullProcessImageNameW(process, 0, image.data(), &size)) {
        image.resize(size);
        std::error_code error;
        if (std::filesystem::equivalent(image, program, error) && ::TerminateProcess(process, 1)) {
            ended = ::WaitForSingleObject(process, 10'000) == WAIT_OBJECT_0;
        }
    }
    ::CloseHandle(process);
    return ended;
}

}  // namespace qel::testing
