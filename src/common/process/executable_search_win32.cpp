#include "executable_search_win32.hpp"

#include <string>

#include <qel_sync/platform/long_path_win32.hpp>
#include <qel_sync/platform/unique_handle_win32.hpp>

namespace qel {
namespace {

std::wstring_view without_quotes(std::wstring_view entry) {
    if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"') {
        entry.remove_prefix(1);
        entry.remove_suffix(1);
    }
    return entry;
}

// Opening the file follows symbolic links, so a link to git.exe counts as
// a file and a dangling one does not.
bool is_regular_file_or_link_to_one(const std::filesystem::path& candidate) {
    const std::wstring name = win32_file_path(candidate);
    const UniqueHandle file(CreateFileW(
        name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(file.get(), &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_in_search_path(std::wstring_view search_path,
                                                         std::wstring_view file_name) {
    for (;;) {
        const std::size_t semicolon = search_path.find(L';');
        const std::wstring_view entry = without_quotes(search_path.substr(0, semicolon));
        // "C:dir" and "\dir" count as relative: both depend on the current
        // drive or its current directory.
        const std::filesystem::path dir(entry);
        if (!entry.empty() && dir.is_absolute()) {
            std::filesystem::path candidate = dir / file_name;
            if (is_regular_file_or_link_to_one(candidate)) {
                return candidate;
            }
        }
        if (semicolon == std::wstring_view::npos) {
            return std::nullopt;
        }
        search_path.remove_prefix(semicolon + 1);
    }
}

std::optional<std::filesystem::path> find_on_search_path(std::wstring_view file_name) {
    std::wstring value(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length =
            GetEnvironmentVariableW(L"PATH", value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            value.clear();
            break;
        }
        if (length < value.size()) {
            value.resize(length);
            break;
        }
        value.resize(length);
    }
    return find_in_search_path(value, file_name);
}

bool is_batch_file_name(const std::filesystem::path& program) {
    const std::wstring extension = program.extension().native();
    const auto is = [&](const wchar_t* other) {
        return CompareStringOrdinal(extension.c_str(), static_cast<int>(extension.size()), other,
                                    -1, TRUE) == CSTR_EQUAL;
    };
    return is(L".bat") || is(L".cmd");
}

std::optional<std::filesystem::path> resolve_program(const std::filesystem::path& program,
                                                     const std::filesystem::path* directory) {
    std::filesystem::path file = program;
    if (!file.has_extension()) {
        file += L".exe";
    }
    if (!program.has_parent_path() && !program.has_root_name() && !program.has_root_directory()) {
        return find_on_search_path(file.native());
    }
    if (!file.is_absolute() && directory != nullptr) {
        file = *directory / file;
    }
    if (!is_regular_file_or_link_to_one(file)) {
        return std::nullopt;
    }
    return file;
}

}  // namespace qel
