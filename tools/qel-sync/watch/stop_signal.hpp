#pragma once

// Turns the user's request to stop (SIGINT, SIGTERM and SIGHUP on POSIX; Ctrl-C,
// Ctrl-Break, closing the console, or the named event
// "Local\qel-sync-stop-<process id>" being set on Windows) into a flag the tool checks
// between pulls, for the life of the object. The process is never ended from
// the handler: a pull that is under way finishes (each git command is bounded
// by its time limit), so no git is left running and no repository is left in
// a state the next pull's recovery would not clear.
//
// The same object carries the request to sync now (SIGUSR1 on POSIX, the
// named event "Local\qel-sync-now-<process id>" on Windows), which ends a
// wait early without stopping anything, and wake(), with which another
// thread (the file events' reader) ends a wait early.

#include <chrono>

namespace qel::cli {

class StopSignal {
  public:
    // Installs the handlers. Only one object may exist at a time.
    StopSignal();
    // Puts the previous handlers back.
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    bool requested() const;

    // Whether an object exists and a stop was requested: for code that runs
    // within the object's life without holding it (the on-change command's
    // runner, which ends the command when the tool is asked to stop).
    static bool requested_now();

    // Waits for `interval` to pass or for a stop request, whichever comes
    // first; true when a stop was requested.
    bool wait_for(std::chrono::milliseconds interval) const;

    // True once for each request to sync now (several before a check count
    // as one).
    bool take_sync_now() const;

    // Ends the current or next wait_woken early; callable from any thread.
    void wake() const;

    // Waits for at most `interval`, ending early on a stop, a request to
    // sync now or wake(), and possibly for no reason: the caller checks what
    // it waits for after each return.
    void wait_woken(std::chrono::milliseconds interval) const;

  private:
    // Blocks for at most about `left` (positive), or until a stop request
    // wakes it; may return early for any reason. Platform-specific.
    void wait_once(std::chrono::milliseconds left) const;
};

}  // namespace qel::cli
