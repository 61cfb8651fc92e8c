#pragma once

// Starts the user's on-change command and waits for it, within its own time
// limit. No shell is involved on either platform: the command is a program
// and its arguments, handed over as they are, so no character in a path or
// a branch name can be read as shell syntax.
//
// The hook gets:
// - the working directory given in HookRun (the working copy);
// - the inherited environment plus the variables in HookRun (replacing any
//   of the same name);
// - standard input from the null device; standard output and error the
//   tool's own (or both the tool's standard error, for --json, so that its
//   standard output holds nothing but JSON lines);
// - no other descriptor or handle of the tool.
//
// The hook and everything it starts form one unit (POSIX: a process group
// of its own; Windows: a job object that ends its processes when closed).
// When the hook's main process ends, or the time limit passes, whatever is
// left of that unit is killed: when run_hook returns, nothing the hook
// started is running, except what escaped on purpose (a new session, a
// job breakaway). A hook is not stopped by Ctrl-C meant for the tool (it
// sits in a group of its own), but a stop request the tool receives while
// the hook runs (stop_signal.hpp) ends it within about kHookStopGrace: on
// POSIX its group is sent SIGTERM and, whatever still runs after the
// grace, SIGKILL; on Windows its job is terminated at once.
//
// run_hook blocks the calling thread; any thread may call it, one hook at a
// time per process being what the tool does.

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qel::cli {

// How long a hook has to end by itself once asked to, before it is killed.
inline constexpr std::chrono::milliseconds kHookStopGrace{1'000};

// How often a running hook's runner looks for a stop request.
inline constexpr std::chrono::milliseconds kHookStopCheck{100};

struct HookRun {
    // The program and its arguments, UTF-8 text (POSIX: bytes, passed on
    // unchanged). A program without a directory part is looked up on PATH;
    // a relative one with a directory part is taken from `directory`.
    std::vector<std::string> command;
    std::filesystem::path directory;
    // When not empty, a variable that is set to `directory` made absolute,
    // in its native form (a path that is not valid text still names it).
    std::string directory_variable;
    std::vector<std::pair<std::string, std::string>> environment;
    std::chrono::milliseconds time_limit{60'000};
    bool output_to_stderr = false;
};

struct HookOutcome {
    enum class Kind {
        Exited,      // `code` is the exit code
        Signalled,   // POSIX: `code` is the signal that ended it
        TimedOut,    // ended at the time limit
        Stopped,     // ended because the tool was asked to stop
        NotStarted,  // `problem` says why
    };
    Kind kind = Kind::NotStarted;
    long long code = 0;  // a Windows exit code is a 32-bit unsigned number
    std::string problem;

    bool succeeded() const { return kind == Kind::Exited && code == 0; }
};

HookOutcome run_hook(const HookRun& run);

// What went wrong, for the report line: "exited with code 3", "was killed by
// signal 9", "did not finish within 60s and was ended", "was ended because
// qel-sync was asked to stop", "could not be started: <why>". Empty for a
// success.
std::string describe_hook_failure(const HookOutcome& outcome, std::chrono::milliseconds limit);

}  // namespace qel::cli
