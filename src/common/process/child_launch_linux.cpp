// Built without sanitizer instrumentation (see CMakeLists.txt): the child
// runs in the parent's memory, on the parent thread's thread-local storage,
// until it executes git, and instrumented code there would write into the
// suspended parent thread's sanitizer state. For the same reason the child
// makes only raw system calls, no library call that a sanitizer intercepts.

#include "child_launch_posix.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

// glibc's own name for clone(), which ThreadSanitizer does not intercept: its
// clone() treats every clone as a fork of this process and breaks on one that
// shares our memory and suspends us until the child has executed git.
extern "C" int __clone(int (*fn)(void*), void* stack, int flags, void* arg, ...);

namespace qel {
namespace {

std::atomic<bool> g_force_descriptor_list{false};

// The kernel's own layout of struct sigaction (x86-64 and the generic one of
// arm64 agree), which the raw system call takes.
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};
constexpr long kKernelSigsetSize = sizeof(unsigned long);
constexpr int kHighestSignal = 64;

// Plain pointers only: the child must not call into library code (an inline
// member of a standard container may be linked from an instrumented file).
struct ChildArgs {
    char* const* argv;
    char* const* envp;
    const char* const* candidates;
    std::size_t candidate_count;
    int sources[3];         // onto 0, 1 and 2
    const int* close_list;  // nullptr: close_range closes everything above 2
    std::size_t close_count;
    const char* directory;  // nullptr: stay where the parent is
    pid_t parent;
    int error;  // written by the child when it cannot execute the program
};

long raw(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
    return ::syscall(number, a, b, c, d);
}

[[noreturn]] void child_fails(ChildArgs& args, int error) {
    args.error = error == 0 ? ECHILD : error;
    for (;;) {
        raw(SYS_exit_group, 127);
    }
}

// git starts with every signal at its default action: exec() resets caught
// ones by itself, but an ignored one would survive it (a SIGPIPE ignored by
// the caller would make git report errors instead of ending quietly under a
// closed pager), and a caught one must not run the parent's handler here, in
// the parent's memory, before exec. All signals are blocked meanwhile.
void reset_signal_dispositions() {
    KernelSigaction fallback{};
    fallback.handler = SIG_DFL;
    for (int sig = 1; sig <= kHighestSignal; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) {
            continue;
        }
        bool reset = sig < 32;
        if (!reset) {
            KernelSigaction current{};
            if (raw(SYS_rt_sigaction, sig, 0, reinterpret_cast<long>(&current),
                    kKernelSigsetSize) == 0) {
                reset = current.handler != SIG_DFL && current.handler != SIG_IGN;
            }
        }
        if (reset) {
            raw(SYS_rt_sigaction, sig, reinterpret_cast<long>(&fallback), 0, kKernelSigsetSize);
        }
    }
}

void close_inherited_descriptors(const ChildArgs& args) {
    if (args.close_list == nullptr) {
        raw(SYS_close_range, 3, static_cast<long>(~0U), 0);
        return;
    }
    for (std::size_t i = 0; i < args.close_count; ++i) {
        raw(SYS_close, args.close_list[i]);
    }
}

// execvp's rule: a file that is missing or not executable in one directory
// sends the search on to the next; any other failure ends it. A permission
// problem seen on the way is what gets reported if nothing ran.
bool search_goes_on(int error) {
    return error == ENOENT || error == ENOTDIR || error == EACCES || error == ENODEV ||
           error == ETIMEDOUT || error == ESTALE;
}

int child_main(void* opaque) {
    ChildArgs& args = *static_cast<ChildArgs*>(opaque);
    reset_signal_dispositions();
    if (raw(SYS_setpgid, 0, 0) != 0) {
        child_fails(args, errno);
    }
    // Killed when the spawning thread ends; if the parent died before this
    // line, the signal will never come, and the child gives up itself.
    if (raw(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL) != 0) {
        child_fails(args, errno);
    }
    if (raw(SYS_getppid) != args.parent) {
        child_fails(args, ESRCH);
    }
    // Our descriptors are above 2, so dup3 never meets source == target
    // (which would keep close-on-exec) and clears close-on-exec on 0..2.
    for (int target = 0; target < 3; ++target) {
        if (raw(SYS_dup3, args.sources[target], target, 0) < 0) {
            child_fails(args, errno);
        }
    }
    close_inherited_descriptors(args);
    if (args.directory != nullptr && raw(SYS_chdir, reinterpret_cast<long>(args.directory)) != 0) {
        child_fails(args, errno);
    }
    const unsigned long none = 0;
    raw(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, kKernelSigsetSize);

    int error = ENOENT;
    bool denied = false;
    for (std::size_t i = 0; i < args.candidate_count; ++i) {
        raw(SYS_execve, reinterpret_cast<long>(args.candidates[i]),
            reinterpret_cast<long>(args.argv), reinterpret_cast<long>(args.envp));
        error = errno;
        denied = denied || error == EACCES;
        if (!search_goes_on(error)) {
            break;
        }
    }
    child_fails(args, denied && search_goes_on(error) ? EACCES : error);
}

bool kernel_has_close_range() {
    // Closing a range in which nothing can be open: 0 where the call exists.
    static const bool has =
        raw(SYS_close_range, static_cast<long>(~0U), static_cast<long>(~0U), 0) == 0;
    return has;
}

// Where the kernel cannot close every descriptor above 2 in the child, the
// parent lists what it has open without close-on-exec (the child must not
// allocate or read directories) and the child closes each one. A descriptor
// opened by another thread after the listing escapes this; close-on-exec by
// default is the only cure for that.
std::vector<int> inheritable_descriptors() {
    std::vector<int> found;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return found;
    }
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && fd > 2 && fd != ::dirfd(dir) &&
            fd <= 0x7fffffff) {
            const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
            if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
                found.push_back(static_cast<int>(fd));
            }
        }
    }
    ::closedir(dir);
    return found;
}

// The child's stack: it must not share the parent thread's, which the
// parent's suspended frames still use.
class ChildStack {
  public:
    static constexpr std::size_t kSize = 64 * 1024;
    ChildStack()
        : base_(::mmap(nullptr, kSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0)) {}
    ~ChildStack() {
        if (ok()) {
            ::munmap(base_, kSize);
        }
    }
    ChildStack(const ChildStack&) = delete;
    ChildStack& operator=(const ChildStack&) = delete;

    bool ok() const { return base_ != MAP_FAILED; }
    void* top() const { return static_cast<char*>(base_) + kSize; }

  private:
    void* base_;
};

// Every signal blocked for the life of the scope, so that no handler of the
// parent runs in the child while it shares the parent's memory.
class AllSignalsBlocked {
  public:
    AllSignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &saved_);
    }
    ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

  private:
    sigset_t saved_;
};

}  // namespace

void detail::use_descriptor_list_for_testing(bool on) {
    g_force_descriptor_list.store(on, std::memory_order_relaxed);
}

std::vector<std::string> search_path_candidates(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return {program};
    }
    const char* path = std::getenv("PATH");
    const std::string_view dirs = path != nullptr ? path : "/bin:/usr/bin";
    std::vector<std::string> candidates;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = dirs.find(':', start);
        const std::string_view dir = dirs.substr(start, colon - start);
        candidates.push_back(dir.empty() ? program : std::string(dir) + "/" + program);
        if (colon == std::string_view::npos) {
            break;
        }
        start = colon + 1;
    }
    return candidates;
}

Result<pid_t, std::error_code> launch_child(const LaunchPlan& plan) {
    std::vector<int> close_list;
    const bool use_list =
        g_force_descriptor_list.load(std::memory_order_relaxed) || !kernel_has_close_range();
    if (use_list) {
        close_list = inheritable_descriptors();
    }
    ChildStack stack;
    if (!stack.ok()) {
        return unexpected(std::error_code(errno, std::system_category()));
    }
    std::vector<const char*> candidates;
    candidates.reserve(plan.candidates.size());
    for (const std::string& candidate : plan.candidates) {
        candidates.push_back(candidate.c_str());
    }
    ChildArgs args{plan.argv.data(),
                   plan.envp != nullptr ? plan.envp : environ,
                   candidates.data(),
                   candidates.size(),
                   {plan.stdin_fd, plan.stdout_fd, plan.stderr_fd},
                   use_list ? close_list.data() : nullptr,
                   close_list.size(),
                   plan.directory,
                   ::getpid(),
                   0};
    pid_t pid = -1;
    int clone_error = 0;
    {
        AllSignalsBlocked blocked;
        // CLONE_VFORK: this thread resumes once the child has executed git or
        // ended, so `args.error` is final then, and the shared memory (the
        // plan, the stack) is no longer the child's.
        pid = __clone(child_main, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &args);
        clone_error = errno;
    }
    if (pid < 0) {
        return unexpected(std::error_code(clone_error, std::system_category()));
    }
    if (args.error != 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return unexpected(std::error_code(args.error, std::system_category()));
    }
    return pid;
}

}  // namespace qel
