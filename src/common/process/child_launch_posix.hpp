#pragma once

// Starting git's process with what posix_spawn cannot give it: a signal that
// ends git when its caller dies. The rest of what the child gets (its own
// process group, default signal handling, an empty signal mask, the three
// standard streams and no other descriptor) is what posix_spawn gave it
// before.

#include <sys/types.h>

#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <qel_sync/result.hpp>

namespace qel {

struct LaunchPlan {
    // argv[0] is the name as given; the vector ends with nullptr.
    std::vector<char*> argv;
    // The files to try, in the order of the search path; the first that the
    // system agrees to execute is the one run.
    std::vector<std::string> candidates;
    // The child's environment, ending with nullptr; null: the caller's.
    char* const* envp = nullptr;
    int stdin_fd = -1;  // each above 2, close-on-exec
    int stdout_fd = -1;
    int stderr_fd = -1;  // may be stdout_fd
    // The directory the child changes to before it executes the program;
    // null: the caller's. A relative candidate is then found from there.
    const char* directory = nullptr;
};

// The files that an exec by bare name would try for `program`, in order:
// each directory of PATH (an empty entry is the current directory), or the
// C library's default path when PATH is unset.
std::vector<std::string> search_path_candidates(const std::string& program);

// Starts the child and returns its id once it has executed the program, or
// the error that kept it from doing so (the failed child is reaped).
//
// The child gets SIGKILL as its parent-death signal. The kernel sends it when
// the thread that started the child ends, not the process: this is the
// calling thread of run_git, which returns only after git has ended, so it
// fires only when the caller's thread or process dies under it (SIGKILL, a
// crash, an unhandled SIGTERM, an exec from another thread). The signal
// reaches git alone: git's own children (ssh, remote helpers) are not in its
// reach and end when they notice their pipes to git closed.
Result<pid_t, std::error_code> launch_child(const LaunchPlan& plan);

namespace detail {
// Closes the caller's inheritable descriptors in the child from a list taken
// in the parent, as on kernels without close_range(2), even where the kernel
// has it; for the test that runs this otherwise unused path.
void use_descriptor_list_for_testing(bool on);
}  // namespace detail

}  // namespace qel
