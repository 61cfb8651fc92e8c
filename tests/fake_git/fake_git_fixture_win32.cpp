#include <windows.h>

#include "fake_git/fake_git_fixture.hpp"

namespace qel::testing {

bool process_is_gone(std::uint32_t pid) {
    const HANDLE process =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) {
        // Access denied means the process exists but belongs to someone else.
        return ::GetLastError() != ERROR_ACCESS_DENIED;
    }
    const bool exited = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return exited;
}

}  // namespace qel::testing
