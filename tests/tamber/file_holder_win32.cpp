// Holds a file open the way another program (a virus scanner, an indexer,
// a second copy of the tool) would, while a test saves settings.
//   qel_file_holder <file> <access> <sharing> <ready event> <release event> <hold ms>
// <access> is "r" or "rw"; <sharing> holds the letters r, w and d for read,
// write and delete sharing, or is "-" for none. It opens the file, signals
// <ready event>, then keeps the file open until <release event> is signalled
// or <hold ms> have passed, whichever comes first.

#include <windows.h>

#include <shellapi.h>

#include <cwchar>
#include <string_view>

namespace {

int hold(const wchar_t* file, std::wstring_view access_letters, std::wstring_view sharing_letters,
         const wchar_t* ready_name, const wchar_t* release_name, DWORD hold_ms) {
    DWORD access = GENERIC_READ;
    if (access_letters == L"rw") {
        access |= GENERIC_WRITE;
    }
    DWORD sharing = 0;
    for (const wchar_t letter : sharing_letters) {
        sharing |= letter == L'r'   ? FILE_SHARE_READ
                   : letter == L'w' ? FILE_SHARE_WRITE
                   : letter == L'd' ? FILE_SHARE_DELETE
                                    : 0;
    }
    const HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready_name);
    const HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, release_name);
    if (ready == nullptr || release == nullptr) {
        return 2;
    }
    const HANDLE held =
        CreateFileW(file, access, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        return 3;
    }
    SetEvent(ready);
    WaitForSingleObject(release, hold_ms);
    CloseHandle(held);
    CloseHandle(ready);
    CloseHandle(release);
    return 0;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 7) {
        return 2;
    }
    const int status =
        hold(argv[1], argv[2], argv[3], argv[4], argv[5], std::wcstoul(argv[6], nullptr, 10));
    LocalFree(argv);
    return status;
}
