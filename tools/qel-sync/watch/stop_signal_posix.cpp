#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <climits>

#include "watch/stop_signal.hpp"

namespace qel::cli {

namespace {

// The kernel runs a handler on whichever thread does not block the signal,
// the file events' reader as often as the main thread, so the flags are
// lock-free atomics: a volatile sig_atomic_t is safe only for a handler and
// a reader on the same thread, and a stop raised on the reader's thread
// would be a data race with the main thread's check.
std::atomic<bool> g_stop_requested{false};
std::atomic<bool> g_sync_now_requested{false};
// The self-pipe: the handler writes a byte so that a wait in poll() ends at
// once instead of at its timeout.
std::atomic<int> g_wake_read{-1};
std::atomic<int> g_wake_write{-1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handlers use these");
struct sigaction g_previous_int {};
struct sigaction g_previous_term {};
// A closed terminal, or a supervisor that sends SIGHUP: the same clean stop.
struct sigaction g_previous_hup {};
// SIGUSR1: sync now (`qel-sync sync-now` sends it).
struct sigaction g_previous_usr1 {};

void write_wake_byte() {
    const char byte = 1;
    // A full pipe already holds a wake-up; nothing is lost.
    [[maybe_unused]] const ssize_t ignored = ::write(g_wake_write, &byte, 1);
}

extern "C" void on_stop_signal(int) {
    const int saved_errno = errno;
    g_stop_requested = true;
    write_wake_byte();
    errno = saved_errno;
}

extern "C" void on_sync_now_signal(int) {
    const int saved_errno = errno;
    g_sync_now_requested = true;
    write_wake_byte();
    errno = saved_errno;
}

}  // namespace

StopSignal::StopSignal() {
    assert(g_wake_read < 0 && "one StopSignal at a time");
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        g_wake_read = fds[0];
        g_wake_write = fds[1];
    }
    g_stop_requested = false;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    ::sigemptyset(&action.sa_mask);
    // Reads and waits inside the git runner carry on after the handler.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &g_previous_int);
    ::sigaction(SIGTERM, &action, &g_previous_term);
    ::sigaction(SIGHUP, &action, &g_previous_hup);
    g_sync_now_requested = false;
    struct sigaction now_action = action;
    now_action.sa_handler = on_sync_now_signal;
    ::sigaction(SIGUSR1, &now_action, &g_previous_usr1);
}

StopSignal::~StopSignal() {
    ::sigaction(SIGINT, &g_previous_int, nullptr);
    ::sigaction(SIGTERM, &g_previous_term, nullptr);
    ::sigaction(SIGHUP, &g_previous_hup, nullptr);
    ::sigaction(SIGUSR1, &g_previous_usr1, nullptr);
    const int read_end = g_wake_read.exchange(-1);
    const int write_end = g_wake_write.exchange(-1);
    if (read_end >= 0) {
        ::close(read_end);
        ::close(write_end);
    }
}

bool StopSignal::requested_now() {
    return g_wake_read >= 0 && g_stop_requested;
}

bool StopSignal::requested() const {
    return g_stop_requested;
}

bool StopSignal::take_sync_now() const {
    return g_sync_now_requested.exchange(false);
}

void StopSignal::wake() const {
    if (g_wake_write >= 0) {
        write_wake_byte();
    }
}

void StopSignal::wait_woken(std::chrono::milliseconds interval) const {
    if (!requested() && !g_sync_now_requested && interval.count() > 0) {
        wait_once(interval);
    }
}

void StopSignal::wait_once(std::chrono::milliseconds left) const {
    pollfd wake{g_wake_read, POLLIN, 0};
    const int timeout =
        static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count() + 1, INT_MAX));
    // Without a pipe (pipe2 failed) poll() ignores the negative fd and the
    // flag is still checked at least every second.
    if (wake.fd < 0) {
        ::poll(nullptr, 0, std::min(timeout, 1000));
        return;
    }
    if (::poll(&wake, 1, timeout) > 0) {
        char drained[64];
        while (::read(g_wake_read, drained, sizeof drained) > 0) {
        }
    }
}

}  // namespace qel::cli
