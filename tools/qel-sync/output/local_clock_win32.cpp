#include "output/local_clock.hpp"

#include <ctime>

namespace qel::cli {

std::string local_clock_text(std::chrono::sys_seconds when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    char text[8] = {};
    if (::localtime_s(&local, &seconds) != 0 ||
        std::strftime(text, sizeof text, "%H:%M", &local) == 0) {
        return "?";
    }
    return text;
}

}  // namespace qel::cli
