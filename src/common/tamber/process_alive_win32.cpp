#include <qel_sync/platform/unique_handle_win32.hpp>

#include "process_alive.hpp"

namespace qel::tamber {

bool process_may_be_running(unsigned long process_id) {
    if (process_id == GetCurrentProcessId()) {
        return true;
    }
    UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, process_id));
    if (!process) {
        // No process has that id; any other failure (access denied) means
        // one does.
        return GetLastError() != ERROR_INVALID_PARAMETER;
    }
    // A handle to an ended process stays valid while someone holds one.
    return WaitForSingleObject(process.get(), 0) != WAIT_OBJECT_0;
}

}  // namespace qel::tamber
