#pragma once

// What a watch tells the service manager that started it (systemd with
// Type=notify; service_manager_link.hpp), and nothing when none did:
// "READY=1" once the first round is done (or the watch first waits before
// any round: for a retry time the record holds, for origin, paused),
// "STATUS=" after each
// round and refreshed at each wake ("in step, synced 2 min ago; next check
// 13:45"), "WATCHDOG=1" at each wake and round's end, the waits being cut
// to half the watchdog interval, and "STOPPING=1" when the object ends.
//
// Calling sequence, on the watch's thread: round_done() after each round;
// checked() after a check of origin that was no round (an idle push
// watch's); bounded() on each wait's length and woke() after each wait. A
// round itself sends nothing while it runs: its git commands are bounded by
// their own time limits, and the unit's WatchdogSec is chosen above a long
// round.
//
// Also installs, for its life, the priority prefixes on lines that go to
// the journal (journal_lines.hpp).

#include <chrono>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "rounds/pull_once.hpp"
#include "service/service_manager_link.hpp"

namespace qel::cli {

class JournalLines;

class WatchService {
  public:
    WatchService(bool push, std::ostream& out, std::ostream& err);
    ~WatchService();
    WatchService(const WatchService&) = delete;
    WatchService& operator=(const WatchService&) = delete;

    // `next`: how long until the next check.
    void round_done(const PullOutcome& outcome, std::chrono::seconds next);
    // `next`: how long until the next check.
    void checked(std::chrono::seconds next);
    std::chrono::milliseconds bounded(std::chrono::milliseconds wait);
    void woke();

  private:
    void send_status();
    void ping();

    const bool push_;
    ServiceManagerLink link_;
    std::unique_ptr<JournalLines> journal_;
    bool ready_ = false;
    // The last round's words without its time, its end and the next check.
    std::string state_;
    std::string detail_;  // after a failure: its first line
    std::optional<std::chrono::sys_seconds> last_round_;
    std::chrono::sys_seconds next_check_{};
};

}  // namespace qel::cli
