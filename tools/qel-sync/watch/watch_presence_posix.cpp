#include <signal.h>
#include <unistd.h>

#include "watch/watch_presence.hpp"

namespace qel::cli {

std::uint32_t current_process_id() {
    return static_cast<std::uint32_t>(::getpid());
}

bool request_sync_now(std::uint32_t pid) {
    return ::kill(static_cast<pid_t>(pid), SIGUSR1) == 0;
}

}  // namespace qel::cli
