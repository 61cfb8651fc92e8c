#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "fake_git/fake_git_platform.hpp"
#include "fake_git/script.hpp"
#include "sync_fixtures/spawn_argv_posix.hpp"

namespace qel::fake_git {
namespace {

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

std::filesystem::path own_executable() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error);
}

std::uint32_t own_pid() {
    return static_cast<std::uint32_t>(::getpid());
}

void write_stdout(std::string_view bytes) {
    write_all(1, bytes);
}
void write_stderr(std::string_view bytes) {
    write_all(2, bytes);
}

bool read_stdin_chunk(std::string& sink) {
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(0, buffer, sizeof buffer);
        if (got > 0) {
            sink.append(buffer, static_cast<std::size_t>(got));
            return true;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
}

void sleep_ms(std::uint64_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::uint32_t start_sleeping_copy(std::uint64_t ms, bool detached) {
    const std::string self = own_executable().native();
    std::vector<std::string> items{self, std::string(kGrandchildMode), std::to_string(ms)};
    std::vector<char*> argv = testing::spawn_argv(items);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    if (detached) {
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    }
    pid_t pid = 0;
    const int error =
        ::posix_spawn(&pid, self.c_str(), &actions, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? static_cast<std::uint32_t>(pid) : 0;
}

int run_in_place(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> items{program.native()};
    items.insert(items.end(), args.begin(), args.end());
    std::vector<char*> argv = testing::spawn_argv(items);
    ::execv(program.c_str(), argv.data());
    write_stderr("fake git: cannot run " + program.native() + ": " + std::strerror(errno) + "\n");
    return -1;
}

std::optional<std::string> describe_console() {
    return std::nullopt;
}

std::optional<std::vector<int>> open_descriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        dir = ::opendir("/dev/fd");
    }
    if (dir == nullptr) {
        return std::nullopt;
    }
    std::vector<int> fds;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // The listing's own descriptor is not one the program inherited.
        if (name.find_first_not_of("0123456789") == std::string::npos && !name.empty() &&
            std::stoi(name) != ::dirfd(dir)) {
            fds.push_back(std::stoi(name));
        }
    }
    ::closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
}

std::filesystem::path path_from_utf8(const std::string& text) {
    return text;
}

bool append_record(const std::filesystem::path& file, std::string_view bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    // One write: with O_APPEND the kernel places it at the end whole.
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    const bool closed = ::close(fd) == 0;
    return written == static_cast<ssize_t>(bytes.size()) && closed;
}

}  // namespace qel::fake_git
