#pragma once

// Win32 error codes as std::error_code values.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <system_error>

namespace qel {

inline std::error_code win32_error(DWORD code) {
    return {static_cast<int>(code), std::system_category()};
}

inline std::error_code last_win32_error() {
    return win32_error(GetLastError());
}

}  // namespace qel
