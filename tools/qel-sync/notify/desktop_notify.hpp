#pragma once

// A notice on the person's desktop, for a watch that has something only a
// person can settle.
//
// Linux: a freedesktop notification (org.freedesktop.Notifications.Notify
// on the session bus named by DBUS_SESSION_BUS_ADDRESS) through libdbus-1,
// on a private connection opened for the notice and closed after it, with
// a bounded wait for the answer. Windows: a balloon from a notification-area
// icon (Shell_NotifyIconW) that the notifier adds on its first notice and
// removes when it is destroyed.
//
// Calling sequence: desktop_notices_reachable() decides the default of
// --notify; a DesktopNotifier then shows each notice with show(), which
// blocks the calling thread for at most kNoticeAnswerWait. Failures (no bus,
// no notification server, the shell refusing the icon) are values. One
// thread uses a notifier at a time.

#include <chrono>
#include <memory>
#include <string>

#include <qel_sync/result.hpp>

namespace qel::cli {

inline constexpr std::chrono::milliseconds kNoticeAnswerWait{5'000};

struct DesktopNotice {
    std::string title;  // UTF-8
    std::string body;   // UTF-8, plain text
};

// Linux: DBUS_SESSION_BUS_ADDRESS is set and a connection to it succeeds.
// Windows: the process's window station is the visible one, as in a
// person's session (not in a service's), and its desktop has the shell's
// notification area (the taskbar).
bool desktop_notices_reachable();

class DesktopNotifier {
  public:
    DesktopNotifier();
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // Shown, or why not.
    Result<void, std::string> show(const DesktopNotice& notice);

  private:
    struct Platform;
    std::unique_ptr<Platform> platform_;
};

}  // namespace qel::cli
