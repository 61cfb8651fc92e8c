/*
 * POSIX calls behind the store's file handling. The functions share no state and report failure
 * through their return values, except removal, which drops it. Link resolution uses lstat to see
 * the link itself, where the existence test uses stat and so finds a dangling link absent.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "file_system.hpp"

namespace qel::tamber {

bool entry_exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::error_code make_directories(const std::filesystem::path& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    return error;
}

std::vector<std::filesystem::path> directory_entry_names(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> names;
    // The unique_ptr closes the stream on every return; an empty path lists the current directory.
    const std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(dir.empty() ? "." : dir.c_str()),
                                                     ::closedir);
    if (!stream) {
        return names;
    }
    while (const dirent* entry = ::readdir(stream.get())) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    return names;
}

void remove_file(const std::filesystem::path& path) noexcept {
    ::unlink(path.c_str());
}

Result<std::filesystem::path, std::error_code> resolve_links(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            // Nothing has this name: a new file, or the missing target of a link followed in an
            // earlier pass.
            if (errno == ENOENT) {
                return current;
            }
            return unexpected(std::error_code(errno, std::system_category()));
        }
        if (!S_ISLNK(info.st_mode)) {
            return current;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length < 0) {
            return unexpected(std::error_code(errno, std::system_category()));
        }
        target.resize(static_cast<std::size_t>(length));
        // A relative target counts from the link's own directory: /a/link to ../b gives /a/../b.
        // An absolute target replaces the whole path.
        current = current.parent_path() / std::filesystem::path(target);
    }
    // Forty links without reaching a file are treated as a loop.
    return unexpected(std::error_code(ELOOP, std::system_category()));
}

}  // namespace qel::tamber
