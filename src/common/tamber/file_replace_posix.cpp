#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <qel_sync/platform/unique_fd.hpp>

#include "file_replace.hpp"

namespace qel::tamber {

namespace {

Unexpected<std::error_code> os_error(int error_number) {
    return unexpected(std::error_code(error_number, std::system_category()));
}

IoStatus write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t count = ::write(fd, content.data(), content.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return os_error(errno);
        }
        content.remove_prefix(static_cast<std::size_t>(count));
    }
    return {};
}

// Writes, flushes to disk and closes; the first failure wins.
IoStatus write_sync_close(UniqueFd& fd, std::string_view content) {
    if (auto written = write_all(fd.get(), content); !written) {
        return written;
    }
    if (::fsync(fd.get()) != 0) {
        return os_error(errno);
    }
    if (fd.close() != 0) {
        return os_error(errno);
    }
    return {};
}

// Makes a rename or creation inside `dir` itself durable.
IoStatus sync_directory(const std::filesystem::path& dir) {
    UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        return os_error(errno);
    }
    // Some file systems cannot sync a directory; there is nothing more to do.
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) {
        return os_error(errno);
    }
    return {};
}

// Follows a chain of symbolic links to the path that names the file itself.
// A dangling link resolves to where its target would be.
Result<std::filesystem::path, std::error_code> resolve_links(std::filesystem::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno == ENOENT) {
                return path;
            }
            return os_error(errno);
        }
        if (!S_ISLNK(info.st_mode)) {
            return path;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) {
            return os_error(errno);
        }
        target.resize(static_cast<std::size_t>(length));
        path = path.parent_path() / std::filesystem::path(target);
    }
    return os_error(ELOOP);
}

}  // namespace

IoStatus replace_file_atomically(const std::filesystem::path& path, std::string_view content) {
    auto resolved = resolve_links(path);
    if (!resolved) {
        return unexpected(resolved.error());
    }
    const std::filesystem::path& target = *resolved;

    // The rename would replace a file that its permissions forbid us to
    // write, which a direct write would not: a read-only settings file is
    // the user's way of freezing it. Root may write it anyway.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
        return os_error(errno);
    }

    UniqueFd fd;
    std::filesystem::path temporary;
    for (int attempt = 0; !fd; ++attempt) {
        temporary = temporary_sibling(target, static_cast<unsigned long>(::getpid()));
        fd = UniqueFd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd && (errno != EEXIST || attempt == 16)) {
            return os_error(errno);
        }
    }
    RemoveOnFailure cleanup(temporary);

    // The new file keeps the old one's owner, group and permissions (a
    // private settings file stays private, root saving a user's file leaves
    // it the user's); a new settings file gets the umask's. Only root may
    // give a file away and only to its own groups may an owner move it, so
    // a failed change of owner is no failure of the save. The owner goes
    // first: changing it clears the set-id bits.
    struct stat old_info {};
    if (::stat(target.c_str(), &old_info) == 0) {
        if ((old_info.st_uid != ::geteuid() || old_info.st_gid != ::getegid()) &&
            ::fchown(fd.get(), old_info.st_uid, old_info.st_gid) != 0) {
            // Keeps our own owner and group.
        }
        ::fchmod(fd.get(), old_info.st_mode & 07777);
    }
    if (auto written = write_sync_close(fd, content); !written) {
        return written;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        return os_error(errno);
    }
    cleanup.release();
    return sync_directory(target.parent_path());
}

IoStatus write_new_file(const std::filesystem::path& path, std::string_view content) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) {
        return os_error(errno);
    }
    RemoveOnFailure cleanup(path);
    if (auto written = write_sync_close(fd, content); !written) {
        return written;
    }
    cleanup.release();
    return sync_directory(path.parent_path());
}

}  // namespace qel::tamber
