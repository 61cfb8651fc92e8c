#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <string>

#include "fake_git/fake_git_fixture.hpp"

namespace qel::testing {

bool process_is_gone(std::uint32_t pid) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        return true;
    }
    // The third field of /proc/<pid>/stat is the state; the command name
    // before it is in parentheses and may itself hold spaces or parentheses.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return true;
    }
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() &&
           (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

bool end_process_running(std::uint32_t pid, const std::filesystem::path& program) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) {
        return false;
    }
    // The process descriptor is the handle: taken first, it keeps naming this
    // process even if the id is handed to another one meanwhile.
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (process < 0) {
        return false;
    }
    // A zombie has no executable any more and counts as not running.
    std::error_code error;
    const std::filesystem::path image =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    bool ended = false;
    if (!error && std::filesystem::equivalent(image, program, error) &&
        ::syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0) == 0) {
        // The descriptor becomes readable once the process has ended.
        pollfd ready{process, POLLIN, 0};
        ended = ::poll(&ready, 1, 10'000) == 1;
    }
    ::close(process);
    return ended;
}

}  // namespace qel::testing
