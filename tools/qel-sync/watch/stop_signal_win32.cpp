#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <string>

#include "watch/stop_signal.hpp"

namespace qel::cli {

namespace {

std::atomic<bool> g_stop_requested{false};
// Set by the handler; a wait ends on it at once.
HANDLE g_wake = nullptr;
// "Local\qel-sync-stop-<process id>": the Windows counterpart of SIGTERM. A
// watch started by a scheduled task or a service has no console, so no
// Ctrl-C can reach it; whoever wants it to stop sets this event.
HANDLE g_stop_event = nullptr;
// Set when the tool is done with the repository: closing the console ends
// the process as soon as the handler returns, so the handler holds on until
// the pull under way has finished (the system allows it a few seconds).
HANDLE g_finished = nullptr;
// "Local\qel-sync-now-<process id>": sync now, set by `qel-sync sync-now`.
// Manual reset: a wait that it ends must not consume it before
// take_sync_now() sees it.
HANDLE g_sync_now_event = nullptr;
// wake() from another thread; reset after each wait it ended.
HANDLE g_poke = nullptr;

constexpr DWORD kCloseGraceMs = 4500;
constexpr const wchar_t* kStopEventPrefix = L"Local\\qel-sync-stop-";
constexpr const wchar_t* kSyncNowEventPrefix = L"Local\\qel-sync-now-";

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
    const std::wstring name =
        std::wstring(kStopEventPrefix) + std::to_wstring(::GetCurrentProcessId());
    g_stop_event = ::CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    const std::wstring now_name =
        std::wstring(kSyncNowEventPrefix) + std::to_wstring(::GetCurrentProcessId());
    g_sync_now_event = ::CreateEventW(nullptr, TRUE, FALSE, now_name.c_str());
    g_poke = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopSignal::~StopSignal() {
    // A handler waiting for the end of the pull may go on now.
    ::SetEvent(g_finished);
    ::SetConsoleCtrlHandler(on_console_event, FALSE);
    for (HANDLE* event : {&g_wake, &g_finished, &g_stop_event, &g_sync_now_event, &g_poke}) {
        if (*event != nullptr) {
            ::CloseHandle(*event);
            *event = nullptr;
        }
    }
}

bool StopSignal::requested_now() {
    if (g_wake == nullptr) {
        return false;
    }
    if (!g_stop_requested && g_stop_event != nullptr &&
        ::WaitForSingleObject(g_stop_event, 0) == WAIT_OBJECT_0) {
        g_stop_requested = true;
    }
    return g_stop_requested;
}

bool StopSignal::requested() const {
    if (!g_stop_requested && g_stop_event != nullptr &&
        ::WaitForSingleObject(g_stop_event, 0) == WAIT_OBJECT_0) {
        g_stop_requested = true;
    }
    return g_stop_requested;
}

bool StopSignal::take_sync_now() const {
    if (g_sync_now_event == nullptr ||
        ::WaitForSingleObject(g_sync_now_event, 0) != WAIT_OBJECT_0) {
        return false;
    }
    ::ResetEvent(g_sync_now_event);
    return true;
}

void StopSignal::wake() const {
    if (g_poke != nullptr) {
        ::SetEvent(g_poke);
    }
}

void StopSignal::wait_woken(std::chrono::milliseconds interval) const {
    if (requested() || interval.count() <= 0) {
        return;
    }
    if (g_sync_now_event == nullptr || g_poke == nullptr) {
        wait_once(interval);
        return;
    }
    const DWORD timeout = static_cast<DWORD>(
        std::min<std::chrono::milliseconds::rep>(interval.count() + 1, 0x7FFFFFFF));
    const HANDLE events[] = {g_wake, g_stop_event, g_sync_now_event, g_poke};
    ::WaitForMultipleObjects(4, events, FALSE, timeout);
    ::ResetEvent(g_poke);
}

void StopSignal::wait_once(std::chrono::milliseconds left) const {
    // INFINITE is 0xFFFFFFFF; stay below it: the caller loops for longer
    // waits.
    const DWORD timeout =
        static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(left.count() + 1, 0x7FFFFFFF));
    if (g_wake == nullptr || g_stop_event == nullptr) {
        ::Sleep(std::min<DWORD>(timeout, 1000));
        return;
    }
    const HANDLE events[] = {g_wake, g_stop_event};
    ::WaitForMultipleObjects(2, events, FALSE, timeout);
}

}  // namespace qel::cli
