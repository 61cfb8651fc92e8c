#include "notify/desktop_notify.hpp"

#include <cwchar>
#include <string>

#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <qel_sync/text/utf16.hpp>

namespace qel::cli {

namespace {

// The icon's id within the notifier's window: one icon per watch.
constexpr UINT kIconId = 1;

// A message-only window: the shell needs a window to own the icon, and a
// watch has no window of its own.
HWND create_owner_window() {
    return CreateWindowExW(0, L"STATIC", L"qel-sync", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

// `text` cut to fit a fixed field of NOTIFYICONDATAW, terminator included.
template <std::size_t N>
void copy_into(wchar_t (&field)[N], const std::wstring& text) {
    const std::size_t length = text.size() < N ? text.size() : N - 1;
    std::wmemcpy(field, text.data(), length);
    field[length] = L'\0';
}

std::string last_error_text(const char* what) {
    return std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
}

}  // namespace

struct DesktopNotifier::Platform {
    HWND window = nullptr;
    bool icon_added = false;
    ~Platform() {
        if (icon_added) {
            NOTIFYICONDATAW data{};
            data.cbSize = sizeof(data);
            data.hWnd = window;
            data.uID = kIconId;
            Shell_NotifyIconW(NIM_DELETE, &data);
        }
        if (window != nullptr) {
            DestroyWindow(window);
        }
    }
};

// The notification area is the taskbar's ("Shell_TrayWnd") on the desktop
// of the process's window station. A service (session 0) and a session
// without a shell have none: a balloon there reaches nobody, so the default
// is off, as without a session bus on Linux.
bool desktop_notices_reachable() {
    USEROBJECTFLAGS flags{};
    HWINSTA station = GetProcessWindowStation();
    return station != nullptr &&
           GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), nullptr) &&
           (flags.dwFlags & WSF_VISIBLE) != 0 && FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr;
}

DesktopNotifier::DesktopNotifier() : platform_(std::make_unique<Platform>()) {}
DesktopNotifier::~DesktopNotifier() = default;

Result<void, std::string> DesktopNotifier::show(const DesktopNotice& notice) {
    Platform& p = *platform_;
    if (p.window == nullptr) {
        p.window = create_owner_window();
        if (p.window == nullptr) {
            return unexpected(last_error_text("cannot create the window that owns the icon"));
        }
    }
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = p.window;
    data.uID = kIconId;
    data.uFlags = NIF_ICON | NIF_TIP | NIF_INFO;
    // IDI_INFORMATION, whose macro is the narrow form without UNICODE.
    data.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32516));
    copy_into(data.szTip, L"qel-sync");
    copy_into(data.szInfoTitle, utf8_to_utf16_lossy(notice.title));
    copy_into(data.szInfo, utf8_to_utf16_lossy(notice.body));
    data.dwInfoFlags = NIIF_INFO;
    // The first notice adds the icon; later ones change its balloon.
    const DWORD action = p.icon_added ? NIM_MODIFY : NIM_ADD;
    if (!Shell_NotifyIconW(action, &data)) {
        return unexpected(last_error_text("the shell did not show the balloon"));
    }
    p.icon_added = true;
    return {};
}

}  // namespace qel::cli
