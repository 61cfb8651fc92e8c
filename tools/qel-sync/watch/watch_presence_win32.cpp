#include <windows.h>

#include <string>

#include "watch/watch_presence.hpp"

namespace qel::cli {

std::uint32_t current_process_id() {
    return static_cast<std::uint32_t>(::GetCurrentProcessId());
}

bool request_sync_now(std::uint32_t pid) {
    const std::wstring name = L"Local\\qel-sync-now-" + std::to_wstring(pid);
    const HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
    if (event == nullptr) {
        return false;
    }
    const bool set = ::SetEvent(event) != 0;
    ::CloseHandle(event);
    return set;
}

}  // namespace qel::cli
