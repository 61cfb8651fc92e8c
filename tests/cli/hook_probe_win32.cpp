#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "hook_probe_platform.hpp"

namespace qel::hook_probe {

namespace {

std::string to_utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

}  // namespace

void prepare_output() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

std::vector<std::string> arguments(int, char**) {
    // The wide command line as Windows' own splitter reads it: what a
    // program gets from its C runtime for the command lines the tool builds.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wide != nullptr && i < count; ++i) {
        args.push_back(to_utf8(wide[i]));
    }
    LocalFree(wide);
    return args;
}

bool get_variable(const std::string& name, std::string& value) {
    const std::wstring wide_name(name.begin(), name.end());
    const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) {
        return false;
    }
    std::wstring buffer(size, L'\0');
    buffer.resize(GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), size));
    value = to_utf8(buffer);
    return true;
}

std::string current_directory() {
    std::wstring buffer(GetCurrentDirectoryW(0, nullptr), L'\0');
    buffer.resize(GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data()));
    return to_utf8(buffer);
}

std::uint32_t own_id() {
    return GetCurrentProcessId();
}

std::uint32_t start_self(const std::vector<std::string>& args) {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    std::wstring line = L"\"" + self + L"\"";
    for (const std::string& arg : args) {
        line += L" " + std::wstring(arg.begin(), arg.end());
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        return 0;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return info.dwProcessId;
}

std::vector<int> open_descriptors() {
    return {};
}

}  // namespace qel::hook_probe
