#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include "doctor/inotify_usage.hpp"

namespace qel::cli {

namespace fs = std::filesystem;

namespace {

std::optional<std::uint64_t> number_in(const fs::path& file) {
    std::ifstream in(file);
    std::uint64_t value = 0;
    if (!(in >> value)) {
        return std::nullopt;
    }
    return value;
}

// The entries of /proc that are processes.
template <class Visit>
void for_each_process(Visit visit) {
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
            visit(it->path());
        }
    }
}

}  // namespace

std::optional<InotifyLimits> inotify_limits() {
    fs::path base = "/proc/sys/fs/inotify";
    if (const char* test = std::getenv("QEL_SYNC_TEST_INOTIFY_SETTINGS");
        test != nullptr && *test != '\0') {
        base = test;
    }
    const std::optional<std::uint64_t> watches = number_in(base / "max_user_watches");
    const std::optional<std::uint64_t> instances = number_in(base / "max_user_instances");
    const std::optional<std::uint64_t> queued = number_in(base / "max_queued_events");
    if (!watches || !instances || !queued) {
        return std::nullopt;
    }
    return InotifyLimits{*watches, *instances, *queued};
}

std::optional<InotifyUse> inotify_in_use() {
    if (!fs::is_directory("/proc/self/fdinfo")) {
        return std::nullopt;
    }
    const uid_t me = ::getuid();
    InotifyUse use;
    for_each_process([&](const fs::path& process) {
        // The budgets are the real user's: another user's processes (which
        // root could read too) spend their own.
        struct stat owner {};
        if (::stat(process.c_str(), &owner) != 0 || owner.st_uid != me) {
            return;
        }
        std::error_code error;
        const fs::path fds = process / "fd";
        for (fs::directory_iterator it(fds, error), end; !error && it != end; it.increment(error)) {
            std::error_code link_error;
            if (fs::read_symlink(it->path(), link_error).string() != "anon_inode:inotify") {
                continue;
            }
            ++use.instances;
            std::ifstream info(process / "fdinfo" / it->path().filename());
            std::string line;
            while (std::getline(info, line)) {
                if (line.starts_with("inotify wd:")) {
                    ++use.watches;
                }
            }
        }
    });
    return use;
}

std::optional<bool> git_runs_in(const fs::path& directory) {
    std::error_code error;
    const fs::path root = fs::weakly_canonical(directory, error);
    if (error) {
        return std::nullopt;
    }
    bool found = false;
    for_each_process([&](const fs::path& process) {
        std::ifstream comm(process / "comm");
        std::string name;
        if (found || !std::getline(comm, name) || !name.starts_with("git")) {
            return;
        }
        std::error_code link_error;
        const fs::path cwd = fs::read_symlink(process / "cwd", link_error);
        if (link_error) {
            return;
        }
        const auto [root_end, cwd_end] =
            std::mismatch(root.begin(), root.end(), cwd.begin(), cwd.end());
        (void)cwd_end;
        found = root_end == root.end();
    });
    return found;
}

}  // namespace qel::cli
