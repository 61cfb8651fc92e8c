/*
 * Carries the UTF-16 code units of the environment as raw bytes inside std::string, two bytes to a
 * unit. Values are never converted to UTF-8 on the way, so even an unpaired surrogate is restored
 * exactly.
 */
#include <windows.h>

#include <stdexcept>
#include <vector>

#include "scoped_env.hpp"

namespace qel::test {

namespace {

// Turns each char into one wide character, which is right for ASCII names only.
std::wstring widen_ascii(const char* name) {
    return std::wstring(name, name + std::char_traits<char>::length(name));
}

std::wstring from_native(const std::string& native) {
    // The size is in bytes, so 6 bytes make 3 wide characters.
    std::wstring wide(native.size() / sizeof(wchar_t), L'\0');
    native.copy(reinterpret_cast<char*>(wide.data()), wide.size() * sizeof(wchar_t));
    return wide;
}

std::string to_native(const std::wstring& wide) {
    return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
}

}  // namespace

// The Win32 calls act on the process environment that the library reads;
// the C runtime's copy is not involved.
std::optional<std::string> native_env_get(const char* name) {
    const auto wide_name = widen_ascii(name);
    std::vector<wchar_t> buffer(256);
    for (;;) {
        // A length of 0 comes back for an absent and for an empty variable alike. Clearing the
        // last error first keeps an old code from being taken for the answer.
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(),
                                                     static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::string();
        }
        // A value that fits is counted without its terminator, one that does not with it: 255
        // characters return 255 and fit, 256 return 257 and go round again with a larger buffer.
        if (length < buffer.size()) {
            return to_native(std::wstring(buffer.data(), length));
        }
        buffer.resize(length);
    }
}

void native_env_set(const char* name, const std::optional<std::string>& native_value) {
    const auto wide_name = widen_ascii(name);
    const std::wstring wide_value = native_value ? from_native(*native_value) : std::wstring();
    // A null pointer removes the variable; an empty string is passed as a value.
    if (!SetEnvironmentVariableW(wide_name.c_str(), native_value ? wide_value.c_str() : nullptr)) {
        // Removing a variable that is already absent reaches the wanted state, so that error is
        // ignored.
        if (native_value || GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
            throw std::runtime_error(std::string("cannot change environment variable ") + name);
        }
    }
}

std::string native_env_from_utf8(std::string_view utf8_value) {
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8_value.data(),
                                           static_cast<int>(utf8_value.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8_value.data(),
                        static_cast<int>(utf8_value.size()), wide.data(), length);
    return to_native(wide);
}

std::string native_env_not_unicode() {
    // D800 is a high surrogate, and the y after it is no low one.
    return to_native(std::wstring(L"C:\\x\xD800y"));
}

}  // namespace qel::test
