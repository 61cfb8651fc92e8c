#include "watch/stop_signal.hpp"

namespace qel::cli {

bool StopSignal::wait_for(std::chrono::milliseconds interval) const {
    const auto deadline = std::chrono::steady_clock::now() + interval;
    while (!requested()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        wait_once(left);
    }
    return requested();
}

}  // namespace qel::cli
