#include "set_aside_win32.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include <qel_sync/platform/long_path_win32.hpp>
#include <qel_sync/platform/unique_handle_win32.hpp>

#include "file_replace.hpp"
#include "file_system.hpp"
#include "process_alive.hpp"

namespace qel::tamber {
namespace {

constexpr std::wstring_view kAsideInfix = L".aside-";
constexpr std::wstring_view kTemporaryInfix = L".tmp-";

struct AsideCopy {
    std::filesystem::path path;
    std::filesystem::path temporary;  // the temporary file of its save
    unsigned long saver = 0;
};

std::vector<AsideCopy> aside_copies(const std::filesystem::path& target) {
    const std::filesystem::path directory = target.parent_path();
    const std::wstring prefix = target.filename().native() + std::wstring(kAsideInfix);
    std::vector<AsideCopy> copies;
    for (const auto& entry : directory_entry_names(directory)) {
        const std::wstring& name = entry.native();
        if (!name.starts_with(prefix)) {
            continue;
        }
        const std::wstring suffix = name.substr(prefix.size());
        const auto saver = suffix_owner(suffix);
        if (!saver) {
            continue;
        }
        copies.push_back(
            {directory / entry,
             directory / (target.filename().native() + std::wstring(kTemporaryInfix) + suffix),
             *saver});
    }
    return copies;
}

// Renames through a handle, so that the name is taken only from a copy that
// is not already deleted: a copy deleted while another program held it
// lingers until that program closes it, and moving it back would bring back
// a file that vanishes with that close.
bool move_back(const AsideCopy& copy, const std::filesystem::path& target) {
    const std::wstring source = win32_file_path(copy.path);
    const UniqueHandle file(CreateFileW(source.c_str(), DELETE | SYNCHRONIZE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard, sizeof standard) ||
        standard.DeletePending || standard.Directory) {
        return false;
    }
    const std::wstring destination = win32_file_path(target);
    const std::size_t name_bytes = destination.size() * sizeof(wchar_t);
    std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    // Never over a file that appeared in the meantime: that one is newer.
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name_bytes);
    std::copy(destination.begin(), destination.end(), rename->FileName);
    return SetFileInformationByHandle(file.get(), FileRenameInfo, rename,
                                      static_cast<DWORD>(buffer.size())) != 0;
}

}  // namespace

std::filesystem::path aside_sibling(const std::filesystem::path& target,
                                    const std::filesystem::path& temporary) {
    const std::wstring prefix = target.filename().native() + std::wstring(kTemporaryInfix);
    const std::wstring suffix = temporary.filename().native().substr(prefix.size());
    return target.parent_path() / (target.filename().native() + std::wstring(kAsideInfix) + suffix);
}

bool restore_aside_copy(const std::filesystem::path& target) {
    const std::wstring name = win32_file_path(target);
    if (GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES ||
        GetLastError() != ERROR_FILE_NOT_FOUND) {
        return false;
    }
    for (const AsideCopy& copy : aside_copies(target)) {
        // A running saver is between its renames and finishes by itself;
        // without its temporary file the new file took the name after the
        // copy was made, so the copy is older than what was lost since.
        if (process_may_be_running(copy.saver) || !entry_exists(copy.temporary)) {
            continue;
        }
        if (move_back(copy, target)) {
            return true;
        }
    }
    return false;
}

void remove_stale_aside_copies(const std::filesystem::path& target) {
    for (const AsideCopy& copy : aside_copies(target)) {
        if (!process_may_be_running(copy.saver)) {
            remove_file(copy.path);
        }
    }
}

}  // namespace qel::tamber
