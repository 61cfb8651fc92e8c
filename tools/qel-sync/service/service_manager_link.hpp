#pragma once

// Talking to the service manager that started the tool, by the protocol of
// sd_notify(3): each state ("READY=1", "STATUS=...", "WATCHDOG=1",
// "STOPPING=1") is one datagram to the AF_UNIX socket named by
// NOTIFY_SOCKET (a name starting with "@" is in the abstract namespace).
// The datagrams are written here rather than through libsystemd: the
// protocol is small, documented as stable, and this keeps the tool free
// of a library that the Windows build and a static build cannot have.
// WATCHDOG_USEC (for this process when WATCHDOG_PID is unset or names it)
// gives the watchdog interval.
//
// Also: whether standard output or error is the journal's stream
// (JOURNAL_STREAM holds its "device:inode"), where a line may carry its
// priority as a "<N>" prefix (sd-daemon(3)).
//
// Windows has no such manager: the link is never connected, and no stream
// is the journal.
//
// Failures: none reach the caller; a socket that cannot be had or written
// to is the same as none (the manager sees no state, as without the
// protocol). Threads: send() may be called from one thread at a time.

#include <chrono>
#include <optional>
#include <string_view>

#include <memory>

namespace qel::cli {

class ServiceManagerLink {
  public:
    // Reads the environment once.
    ServiceManagerLink();
    ~ServiceManagerLink();
    ServiceManagerLink(const ServiceManagerLink&) = delete;
    ServiceManagerLink& operator=(const ServiceManagerLink&) = delete;

    bool connected() const;
    // The interval after which the manager takes the service for hung
    // without a "WATCHDOG=1"; nothing when it watches for none.
    std::optional<std::chrono::microseconds> watchdog() const { return watchdog_; }
    // One datagram of newline-separated assignments.
    void send(std::string_view state) const;

  private:
    struct Socket;
    std::unique_ptr<Socket> socket_;
    std::optional<std::chrono::microseconds> watchdog_;
};

// Whether standard output (1) or standard error (2) is the journal.
bool stream_is_journal(int descriptor);

}  // namespace qel::cli
