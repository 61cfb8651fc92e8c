#pragma once

// A wait of `every` give or take a tenth, drawn afresh each time: many
// machines watching one remote at the same period then ask it at spread-out
// moments instead of in step after a common start (a reboot, a network
// coming back).

#include <chrono>
#include <random>

namespace qel::cli {

class WaitSpread {
  public:
    WaitSpread() : engine_(std::random_device{}()) {}

    std::chrono::milliseconds operator()(std::chrono::seconds every) {
        std::uniform_real_distribution<double> factor(0.9, 1.1);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(every).count();
        return std::chrono::milliseconds(
            static_cast<std::chrono::milliseconds::rep>(static_cast<double>(ms) * factor(engine_)));
    }

  private:
    std::mt19937 engine_;
};

}  // namespace qel::cli
