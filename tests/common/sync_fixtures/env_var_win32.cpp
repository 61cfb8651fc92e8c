#include <windows.h>

#include <cstdlib>

#include "sync_fixtures/env_var.hpp"

namespace qel::testing {
namespace {

std::wstring wide_name(const std::string& name) {
    return utf8_to_native(name);
}

std::error_code last_error() {
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

}  // namespace

std::optional<NativeString> get_env_native(const std::string& name) {
    const std::wstring key = wide_name(name);
    ::SetLastError(ERROR_SUCCESS);
    DWORD size = ::GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (size == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return std::nullopt;
        }
        return std::wstring();
    }
    std::wstring value(size, L'\0');
    const DWORD written = ::GetEnvironmentVariableW(key.c_str(), value.data(), size);
    value.resize(written);
    return value;
}

std::error_code set_env_native(const std::string& name, const NativeString& value) {
    const std::wstring key = wide_name(name);
    // _wputenv_s keeps the C runtime's copy (getenv) in step with the process
    // environment block; it treats an empty value as removal, so the block is
    // given the empty value directly afterwards.
    if (const errno_t error = ::_wputenv_s(key.c_str(), value.c_str()); error != 0) {
        return {error, std::generic_category()};
    }
    if (value.empty() && !::SetEnvironmentVariableW(key.c_str(), L"")) {
        return last_error();
    }
    return {};
}

std::error_code unset_env(const std::string& name) {
    const std::wstring key = wide_name(name);
    if (const errno_t error = ::_wputenv_s(key.c_str(), L""); error != 0) {
        return {error, std::generic_category()};
    }
    if (!::SetEnvironmentVariableW(key.c_str(), nullptr) &&
        ::GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
        return last_error();
    }
    return {};
}

}  // namespace qel::testing
