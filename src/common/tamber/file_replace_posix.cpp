#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <qel_sync/platform/unique_fd.hpp>

#include "file_replace.hpp"
#include "file_system.hpp"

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

// The mode a copy of a file of mode `model` gets when created by this
// process in `dir`: the model's permission bits, less the group's when the
// new file's group will be another (the umask may narrow it further). A new
// file takes the directory's group when the directory is set-group-ID, else
// this process's.
mode_t copy_mode(const struct stat& model, const std::filesystem::path& dir) {
    gid_t new_group = ::getegid();
    struct stat dir_info {};
    if (::stat(dir.empty() ? "." : dir.c_str(), &dir_info) == 0 && (dir_info.st_mode & S_ISGID)) {
        new_group = dir_info.st_gid;
    }
    mode_t mode = model.st_mode & 0777;
    if (new_group != model.st_gid && ::geteuid() != 0) {
        mode &= ~static_cast<mode_t>(070);
    }
    return mode;
}

}  // namespace

IoStatus replace_file_atomically(const std::filesystem::path& path, std::string_view content,
                                 const std::function<IoStatus()>& before_rename) {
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
    if (before_rename) {
        if (auto ready = before_rename(); !ready) {
            return ready;
        }
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        return os_error(errno);
    }
    cleanup.release();
    return sync_directory(target.parent_path());
}

IoStatus write_new_file(const std::filesystem::path& path, std::string_view content,
                        const std::filesystem::path& permissions_of) {
    // Created with its final permissions, never wider at any moment: the
    // content may be a credential only its owner may read.
    struct stat model {};
    const bool have_model = ::stat(permissions_of.c_str(), &model) == 0;
    const mode_t mode = have_model ? copy_mode(model, path.parent_path()) : 0600;
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd) {
        return os_error(errno);
    }
    RemoveOnFailure cleanup(path);
    // Root gives the copy to the model's owner and group, so that it stays
    // theirs to read and the group's bits, which copy_mode kept for root,
    // mean the model's group. Where that is refused (a file system without
    // owners), the group's bits go instead: narrowing is always allowed.
    if (have_model && ::geteuid() == 0 && ::fchown(fd.get(), model.st_uid, model.st_gid) != 0 &&
        ::fchmod(fd.get(), mode & ~static_cast<mode_t>(070)) != 0) {
        return os_error(errno);
    }
    if (auto written = write_sync_close(fd, content); !written) {
        return written;
    }
    cleanup.release();
    return sync_directory(path.parent_path());
}

}  // namespace qel::tamber
