#include "stale_lock.hpp"

namespace qel {

// git removes its own locks when asked to stop (see the header); a lock
// file another process may have open cannot be told apart here.
bool remove_lock_left_by_stopped_git(const std::filesystem::path&,
                                     std::chrono::system_clock::time_point,
                                     std::chrono::system_clock::time_point) {
    return false;
}

}  // namespace qel
