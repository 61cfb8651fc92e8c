// A helper program for the Windows runner tests. Its modes:
//   run-git <dir>   changes into <dir>, runs git through run_git and prints
//                   "ok:" and git's output or "error:" and the GitError
//   zero-writes     writes "before", a zero-length write, then "after" to
//                   standard output (as a git would that flushes an empty
//                   buffer), with a pause in between so that a reader sees
//                   the zero-length write on its own
// Copied next to a planted git.exe, it is "the calling program" whose
// directory CreateProcessW would search first.

#include <windows.h>

#include <shellapi.h>

#include <iostream>
#include <string>
#include <string_view>
#include <variant>

#include <qel_sync/git/run_git.hpp>

namespace {

void write_stdout(std::string_view bytes) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
              &written, nullptr);
}

int zero_writes() {
    write_stdout("before");
    Sleep(100);
    write_stdout("");
    Sleep(100);
    write_stdout("after");
    return 0;
}

int run_git_in(const wchar_t* dir) {
    if (!SetCurrentDirectoryW(dir)) {
        std::cout << "cannot change directory: " << GetLastError() << '\n';
        return 2;
    }
    const auto result = qel::run_git({"probe"}, std::nullopt, qel::Duration::from_secs(60));
    if (result) {
        std::cout << "ok:" << *result;
    } else {
        std::cout << "error:" << qel::to_string(result.error());
    }
    return 0;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr) {
        return 2;
    }
    const std::wstring_view mode = argc > 1 ? argv[1] : L"";
    int status = 2;
    if (mode == L"zero-writes") {
        status = zero_writes();
    } else if (mode == L"run-git" && argc == 3) {
        status = run_git_in(argv[2]);
    } else {
        std::cerr << "usage: qel_win32_probe run-git <dir> | zero-writes\n";
    }
    LocalFree(argv);
    return status;
}
