#include <windows.h>

#include <string_view>

#include <qel_sync/text/utf16.hpp>

#include "rounds/process_environment.hpp"

namespace qel::cli {

// The process environment block itself, not the C runtime's copy: that is
// what CreateProcessW hands to git.
std::optional<std::string> environment_value(const char* name) {
    const std::wstring wide_name = utf8_to_utf16_lossy(name);
    const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) {
        return ::GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                          : std::optional<std::string>("");
    }
    std::wstring value(size, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    value.resize(length);
    return utf16_to_utf8_lossy(value);
}

std::map<std::string, std::string> whole_environment() {
    std::map<std::string, std::string> variables;
    wchar_t* const block = ::GetEnvironmentStringsW();
    if (block == nullptr) {
        return variables;
    }
    for (const wchar_t* entry = block; *entry != L'\0';) {
        const std::wstring_view text(entry);
        entry += text.size() + 1;
        // Names that start with "=" are cmd.exe's per-drive directories.
        const std::size_t equals = text.find(L'=', 1);
        if (equals != std::wstring_view::npos) {
            variables.emplace(utf16_to_utf8_lossy(std::wstring(text.substr(0, equals))),
                              utf16_to_utf8_lossy(std::wstring(text.substr(equals + 1))));
        }
    }
    ::FreeEnvironmentStringsW(block);
    return variables;
}

}  // namespace qel::cli
