#include <signal.h>

#include <cerrno>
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

}  // namespace qel::testing
