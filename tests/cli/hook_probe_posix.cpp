#include <dirent.h>
#include <spawn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "hook_probe_platform.hpp"
#include "sync_fixtures/spawn_argv_posix.hpp"

extern char** environ;

namespace qel::hook_probe {

void prepare_output() {}

std::vector<std::string> arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

bool get_variable(const std::string& name, std::string& value) {
    const char* found = std::getenv(name.c_str());
    if (found == nullptr) {
        return false;
    }
    value = found;
    return true;
}

std::string current_directory() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

std::uint32_t own_id() {
    return static_cast<std::uint32_t>(::getpid());
}

std::uint32_t start_self(const std::vector<std::string>& args) {
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return 0;
    }
    self[length] = '\0';
    std::vector<std::string> strings{self};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv = testing::spawn_argv(strings);
    pid_t pid = 0;
    return ::posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environ) == 0
               ? static_cast<std::uint32_t>(pid)
               : 0;
}

std::vector<int> open_descriptors() {
    std::vector<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return fds;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd > 2 && fd != ::dirfd(dir)) {
            fds.push_back(fd);
        }
    }
    ::closedir(dir);
    return fds;
}

}  // namespace qel::hook_probe
