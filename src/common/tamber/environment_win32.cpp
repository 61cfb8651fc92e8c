#include <windows.h>

#include <optional>
#include <vector>

#include <qel_sync/text/utf16.hpp>

#include "environment.hpp"

namespace qel::tamber {

EnvVar read_env_var(const char* name) {
    const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
    std::vector<wchar_t> buffer(256);
    for (;;) {
        // A return of 0 means either "not found" or an empty value; only the
        // last error tells them apart.
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(),
                                                     static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return {};
            }
            return EnvVar{EnvStatus::Set, {}};
        }
        if (length < buffer.size()) {
            auto text = utf16_to_utf8(std::wstring_view(buffer.data(), length));
            if (!text) {
                return EnvVar{EnvStatus::NotUnicode, {}};
            }
            return EnvVar{EnvStatus::Set, std::move(*text)};
        }
        // Too small: `length` is the size needed, terminator included.
        buffer.resize(length);
    }
}

}  // namespace qel::tamber
