#pragma once

// git's progress of a long fetch or push, shown as git draws it (lines
// redrawn in place) on standard error when that is a terminal, so that a
// first fetch of a large history does not look hung. A transfer shows
// nothing for its first kQuietStart: the fetch of every pull and every
// watch round would otherwise fill the terminal with git's lines. Once it
// shows, the transfer's whole standard error so far follows, and the
// display ends at the start of a line.

#include <chrono>
#include <functional>
#include <ostream>

#include <qel_sync/git/run_git.hpp>

namespace qel::cli {

inline constexpr std::chrono::seconds kQuietStart{2};

// What to show on `terminal` (empty when standard error is no terminal:
// nothing is shown). `now` is the clock, for tests.
TransferProgress transfer_display(
    std::ostream& terminal,
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now);

// For the tool's own standard error: the display above when it is a
// terminal, else none.
TransferProgress stderr_transfer_display();

}  // namespace qel::cli
