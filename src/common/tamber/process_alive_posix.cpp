#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "process_alive.hpp"

namespace qel::tamber {

bool process_may_be_running(unsigned long process_id) {
    // 0 and negative ids address process groups in kill().
    if (process_id == 0 || process_id > static_cast<unsigned long>(INT_MAX)) {
        return true;
    }
    const auto pid = static_cast<pid_t>(process_id);
    if (pid == ::getpid()) {
        return true;
    }
    // Signal 0 only checks; EPERM means it runs under another user.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

}  // namespace qel::tamber
