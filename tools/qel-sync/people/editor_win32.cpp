#include "people/editor.hpp"

#include <cstdlib>

namespace qel::cli {

namespace {

std::wstring chosen_editor() {
    for (const wchar_t* name : {L"VISUAL", L"EDITOR"}) {
        const wchar_t* value = _wgetenv(name);
        if (value != nullptr && *value != L'\0') {
            return value;
        }
    }
    return L"notepad";
}

}  // namespace

Result<void, std::string> run_merge_program(const std::filesystem::path&, const MergeFiles& files) {
    const std::filesystem::path& file = files.merged;
    const std::wstring editor = chosen_editor();
    // cmd reads the value, as it would when typed, with the file quoted
    // after it (a Windows path holds no '"'); the outer quotes are the ones
    // cmd /c takes off.
    const std::wstring command = L"\"" + editor + L" \"" + file.wstring() + L"\"\"";
    const int code = _wsystem(command.c_str());
    if (code == 0) {
        return {};
    }
    const std::u8string name = std::filesystem::path(editor).u8string();
    return unexpected("the editor '" + std::string(name.begin(), name.end()) +
                      "' ended with exit code " + std::to_string(code));
}

}  // namespace qel::cli
