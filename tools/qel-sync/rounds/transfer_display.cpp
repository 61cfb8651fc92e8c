#include "rounds/transfer_display.hpp"

#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "output/console.hpp"

namespace qel::cli {

namespace {

// One transfer at a time: the pull's thread runs them one after another.
struct Display {
    std::ostream& terminal;
    std::function<std::chrono::steady_clock::time_point()> now;
    std::chrono::steady_clock::time_point begun{};
    std::string held{};  // what git said before the display began
    bool showing = false;
    char last = '\n';

    void show(std::string_view text) {
        if (text.empty()) {
            return;
        }
        terminal.write(text.data(), static_cast<std::streamsize>(text.size()));
        terminal.flush();
        last = text.back();
    }
};

}  // namespace

TransferProgress transfer_display(std::ostream& terminal,
                                  std::function<std::chrono::steady_clock::time_point()> now) {
    auto display = std::make_shared<Display>(Display{terminal, std::move(now)});
    TransferProgress progress;
    progress.begun = [display] {
        display->begun = display->now();
        display->held.clear();
        display->showing = false;
    };
    progress.said = [display](std::string_view bytes) {
        if (display->showing) {
            display->show(bytes);
            return;
        }
        display->held.append(bytes);
        if (display->now() - display->begun >= kQuietStart) {
            display->showing = true;
            display->show(display->held);
            display->held.clear();
        }
    };
    progress.ended = [display] {
        // The tool's next line starts a line of its own, not after the last
        // state git drew.
        if (display->showing && display->last != '\n') {
            display->show("\n");
        }
        display->showing = false;
        display->held.clear();
    };
    return progress;
}

TransferProgress stderr_transfer_display() {
    if (!stderr_is_terminal()) {
        return {};
    }
    return transfer_display(std::cerr);
}

}  // namespace qel::cli
