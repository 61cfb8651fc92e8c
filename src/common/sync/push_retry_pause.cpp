#include "push_retry_pause.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace qel {

std::chrono::milliseconds push_retry_pause(int retry, double draw) {
    const int doublings = std::clamp(retry, 1, 30) - 1;
    const std::int64_t window = kFirstPauseWindow.count() << doublings;
    const double within = std::clamp(draw, 0.0, 1.0);
    return std::chrono::milliseconds(
        window / 2 + static_cast<std::int64_t>(within * static_cast<double>(window / 2)));
}

namespace {

std::uint32_t seed() {
    const auto ticks =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                                   std::chrono::system_clock::now().time_since_epoch().count());
    const auto thread =
        static_cast<std::uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    // Two sources made within one tick of the clock still differ.
    static std::atomic<std::uint32_t> made{0};
    std::seed_seq sequence{
        made.fetch_add(1, std::memory_order_relaxed), static_cast<std::uint32_t>(ticks),
        static_cast<std::uint32_t>(ticks >> 32), static_cast<std::uint32_t>(thread),
        static_cast<std::uint32_t>(thread >> 32)};
    std::uint32_t out = 0;
    sequence.generate(&out, &out + 1);
    return out;
}

}  // namespace

PauseDraws::PauseDraws() : engine_(seed()) {}

double PauseDraws::next() {
    return std::generate_canonical<double, 32>(engine_);
}

}  // namespace qel
