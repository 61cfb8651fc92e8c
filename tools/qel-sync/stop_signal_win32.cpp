#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cassert>

#include "stop_signal.hpp"

namespace qel::cli {

namespace {

std::atomic<bool> g_stop_requested{false};
// Set by the handler; a wait ends on it at once.
HANDLE g_wake = nullptr;
// Set when the tool is done with the repository: closing the console ends
// the process as soon as the handler returns, so the handler holds on until
// the pull under way has finished (the system allows it a few seconds).
HANDLE g_finished = nullptr;

constexpr DWORD kCloseGraceMs = 4500;

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            g_stop_requested = true;
            ::SetEvent(g_wake);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            g_stop_requested = true;
            ::SetEvent(g_wake);
            ::WaitForSingleObject(g_finished, kCloseGraceMs);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

StopSignal::StopSignal() {
    assert(g_wake == nullptr && "one StopSignal at a time");
    g_stop_requested = false;
    g_wake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopSignal::~StopSignal() {
    // A handler waiting for the end of the pull may go on now.
    ::SetEvent(g_finished);
    ::SetConsoleCtrlHandler(on_console_event, FALSE);
    for (HANDLE* event : {&g_wake, &g_finished}) {
        if (*event != nullptr) {
            ::CloseHandle(*event);
            *event = nullptr;
        }
    }
}

bool StopSignal::requested() const {
    return g_stop_requested;
}

bool StopSignal::wait_for(std::chrono::milliseconds interval) const {
    const auto deadline = std::chrono::steady_clock::now() + interval;
    while (!requested()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        // INFINITE is 0xFFFFFFFF; stay below it and loop for longer waits.
        const DWORD timeout = static_cast<DWORD>(
            std::min<std::chrono::milliseconds::rep>(left.count() + 1, 0x7FFFFFFF));
        if (g_wake == nullptr) {
            ::Sleep(std::min<DWORD>(timeout, 1000));
            continue;
        }
        ::WaitForSingleObject(g_wake, timeout);
    }
    return requested();
}

}  // namespace qel::cli
