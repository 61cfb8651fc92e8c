// A stand-in schtasks.exe, first on PATH in the service tests: Wine has no
// Task Scheduler to register a task with. Each run appends its arguments
// (as CommandLineToArgvW reads them, joined by spaces) as one UTF-8 line to
// the file %QEL_TEST_MANAGER_LOG% names, keeps a copy of the file after
// /xml in that file's name with ".xml" added (the tool removes its own
// once schtasks is done), and exits with 1 for the action (/end, /run ...)
// that %QEL_TEST_MANAGER_FAIL% names, as schtasks does for /end when the
// task does not run; 0 otherwise.

#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <string>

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

std::wstring variable(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    const std::wstring log = variable(L"QEL_TEST_MANAGER_LOG");
    const std::wstring fail = variable(L"QEL_TEST_MANAGER_FAIL");
    if (args == nullptr || log.empty()) {
        return 2;
    }
    std::string line;
    bool failing = false;
    for (int i = 1; i < count; ++i) {
        line += (i == 1 ? "" : " ") + to_utf8(args[i]);
        if (i == 1 && !fail.empty() && fail == args[i]) {
            failing = true;
        }
        if (std::wstring(args[i]) == L"/xml" && i + 1 < count) {
            CopyFileW(args[i + 1], (log + L".xml").c_str(), FALSE);
        }
    }
    LocalFree(args);
    std::ofstream out(std::filesystem::path(log), std::ios::binary | std::ios::app);
    out << line << '\n';
    return failing ? 1 : 0;
}
