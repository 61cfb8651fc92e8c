#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hook_runner.hpp"
#include "stop_signal.hpp"

extern char** environ;

namespace qel::cli {

namespace {

using Clock = std::chrono::steady_clock;

// A descriptor owned by a scope.
class OwnedFd {
  public:
    explicit OwnedFd(int fd = -1) : fd_(fd) {}
    ~OwnedFd() { reset(); }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_;
};

class FileActions {
  public:
    FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ok_) {
            ::posix_spawn_file_actions_destroy(&actions_);
        }
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

class SpawnAttributes {
  public:
    SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attributes_) == 0; }
    ~SpawnAttributes() {
        if (ok_) {
            ::posix_spawnattr_destroy(&attributes_);
        }
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attributes_; }

  private:
    posix_spawnattr_t attributes_;
    bool ok_ = false;
};

std::string error_text(int code) {
    return std::strerror(code);
}

// The null device for the hook's standard input, kept above the standard
// streams: dup2 onto the same number would keep close-on-exec, and the hook
// would start with no standard input at all.
int open_null_input() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fd > STDERR_FILENO) {
        return fd;
    }
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

// Where the C library cannot close the descriptors above 2 in the child, the
// ones open now without close-on-exec are closed there one by one.
[[maybe_unused]] int close_listed_descriptors(posix_spawn_file_actions_t* actions) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        dir = ::opendir("/dev/fd");
    }
    if (dir == nullptr) {
        return 0;
    }
    std::vector<int> open_fds;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && fd > STDERR_FILENO && fd <= INT_MAX &&
            fd != ::dirfd(dir)) {
            open_fds.push_back(static_cast<int>(fd));
        }
    }
    ::closedir(dir);
    for (const int fd : open_fds) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
            if (const int rc = ::posix_spawn_file_actions_addclose(actions, fd); rc != 0) {
                return rc;
            }
        }
    }
    return 0;
}

// The hook keeps the three standard streams and nothing else of the tool:
// a descriptor opened without close-on-exec (a lock, a pipe end) would
// otherwise live as long as the hook's longest-lived child.
int close_all_but_standard_streams(posix_spawn_file_actions_t* actions) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    return ::posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
#else
    return close_listed_descriptors(actions);
#endif
}

int set_up_files(FileActions& actions, const HookRun& run, int null_input) {
    int rc = ::posix_spawn_file_actions_adddup2(actions.get(), null_input, STDIN_FILENO);
    if (rc == 0 && run.output_to_stderr) {
        rc = ::posix_spawn_file_actions_adddup2(actions.get(), STDERR_FILENO, STDOUT_FILENO);
    }
    if (rc == 0) {
        rc = close_all_but_standard_streams(actions.get());
    }
    if (rc == 0 && !run.directory.empty()) {
        rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), run.directory.c_str());
    }
    return rc;
}

// A process group of its own, so that the time limit reaches everything the
// hook started and a Ctrl-C meant for the tool does not; every signal
// unblocked and at its default action, whatever the tool had set.
int set_up_attributes(SpawnAttributes& attributes) {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigemptyset(&all);
    for (int sig = 1; sig < 32; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) {
            sigaddset(&all, sig);
        }
    }
    int rc = ::posix_spawnattr_setflags(
        attributes.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc == 0) {
        rc = ::posix_spawnattr_setpgroup(attributes.get(), 0);
    }
    if (rc == 0) {
        rc = ::posix_spawnattr_setsigmask(attributes.get(), &none);
    }
    if (rc == 0) {
        rc = ::posix_spawnattr_setsigdefault(attributes.get(), &all);
    }
    return rc;
}

// The inherited environment with the hook's variables put in place of any
// of the same name.
std::vector<std::string> hook_environment(const HookRun& run) {
    std::vector<std::pair<std::string, std::string>> variables = run.environment;
    if (!run.directory_variable.empty()) {
        std::error_code ignored;
        std::filesystem::path absolute = std::filesystem::absolute(run.directory, ignored);
        variables.emplace_back(run.directory_variable,
                               (absolute.empty() ? run.directory : absolute).native());
    }
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        const bool replaced =
            std::any_of(variables.begin(), variables.end(),
                        [&](const auto& variable) { return variable.first == name; });
        if (!replaced) {
            entries.emplace_back(text);
        }
    }
    for (const auto& [name, value] : variables) {
        entries.push_back(name + '=' + value);
    }
    return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// A pidfd turns "has it exited?" into something poll() waits for; without
// one (an old kernel), the wait looks every few milliseconds.
OwnedFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        return OwnedFd(static_cast<int>(fd));
    }
#endif
    (void)pid;
    return OwnedFd();
}

bool has_exited(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT: the process stays un-reaped, so its id (and its process
    // group's id) cannot be handed to a stranger before the group is ended.
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
        if (errno != EINTR) {
            return true;
        }
    }
    return info.si_pid == pid;
}

enum class Waited { Exited, DeadlinePassed, StopRequested };

// Waits until the hook's main process has exited, the deadline has passed
// or (when `watch_stop`) the tool was asked to stop.
Waited wait_for_exit(pid_t pid, const OwnedFd& pidfd, Clock::time_point deadline, bool watch_stop) {
    while (!has_exited(pid)) {
        if (watch_stop && StopSignal::requested_now()) {
            return Waited::StopRequested;
        }
        long long left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return Waited::DeadlinePassed;
        }
        if (watch_stop) {
            left = std::min<long long>(left, kHookStopCheck.count());
        }
        if (pidfd.get() >= 0) {
            pollfd ready{pidfd.get(), POLLIN, 0};
            ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
        }
    }
    return Waited::Exited;
}

HookOutcome reap(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) < 0) {
        if (errno != EINTR) {
            return {HookOutcome::Kind::NotStarted, 0,
                    "waiting for it failed: " + error_text(errno)};
        }
    }
    if (info.si_code == CLD_EXITED) {
        return {HookOutcome::Kind::Exited, info.si_status, {}};
    }
    return {HookOutcome::Kind::Signalled, info.si_status, {}};
}

}  // namespace

HookOutcome run_hook(const HookRun& run) {
    if (run.command.empty() || run.command.front().empty()) {
        return {HookOutcome::Kind::NotStarted, 0, "no program was given"};
    }
    std::vector<std::string> args = run.command;
    std::vector<char*> argv = pointers_to(args);
    std::vector<std::string> environment = hook_environment(run);
    std::vector<char*> envp = pointers_to(environment);

    const OwnedFd null_input(open_null_input());
    if (null_input.get() < 0) {
        return {HookOutcome::Kind::NotStarted, 0, "/dev/null: " + error_text(errno)};
    }
    FileActions actions;
    SpawnAttributes attributes;
    if (!actions.ok() || !attributes.ok()) {
        return {HookOutcome::Kind::NotStarted, 0, error_text(ENOMEM)};
    }
    int rc = set_up_files(actions, run, null_input.get());
    if (rc == 0) {
        rc = set_up_attributes(attributes);
    }
    if (rc != 0) {
        return {HookOutcome::Kind::NotStarted, 0, error_text(rc)};
    }

    const Clock::time_point deadline = Clock::now() + run.time_limit;
    pid_t pid = -1;
    rc = ::posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(), envp.data());
    if (rc != 0) {
        return {HookOutcome::Kind::NotStarted, 0, error_text(rc)};
    }
    const OwnedFd pidfd = open_pidfd(pid);
    const Waited waited = wait_for_exit(pid, pidfd, deadline, true);
    if (waited == Waited::StopRequested) {
        // Asked first, so that the hook can clean up after itself. The
        // group's id is the un-reaped main process's own (as below).
        ::kill(-pid, SIGTERM);
        wait_for_exit(pid, pidfd, std::min(deadline, Clock::now() + kHookStopGrace), false);
    }
    // The group's id is the un-reaped main process's own, so this reaches
    // the hook's group and nothing else: at the time limit all of it, after
    // an exit whatever the hook left running.
    ::kill(-pid, SIGKILL);
    HookOutcome outcome = reap(pid);
    if (waited == Waited::StopRequested) {
        return {HookOutcome::Kind::Stopped, 0, {}};
    }
    if (waited == Waited::DeadlinePassed) {
        return {HookOutcome::Kind::TimedOut, 0, {}};
    }
    return outcome;
}

}  // namespace qel::cli
