#pragma once

// Starts the user's on-change command and waits for it, within its own time
// limit, through the process component (run_program.hpp, which says what the
// hook gets, how it is found and how it is ended). No shell is involved on
// either platform: the command is a program and its arguments, handed over
// as they are, so no character in a path or a branch name can be read as
// shell syntax.
//
// What the tool adds: the working copy as the working directory, the pull's
// facts in the environment (replacing any inherited variable of the same
// name), and its own stop request (stop_signal.hpp), which ends a running
// hook within about kHookStopGrace. The hook's standard output and error
// reach the tool's own through pipes that the tool relays (with --json,
// both to its standard error, so that its standard output holds nothing but
// JSON lines) and closes when the hook's time ends: a daemon the hook
// started in a session of its own cannot keep the tool's output open.
//
// run_hook blocks the calling thread; any thread may call it, one hook at a
// time per process being what the tool does.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <qel_sync/process/run_program.hpp>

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
    // When not empty, a variable that is set to `directory` made absolute
    // (POSIX: its bytes, so a path that is not valid text still names it;
    // Windows: as text, and a path with an unpaired surrogate, which no
    // text can carry, keeps the hook from starting).
    std::string directory_variable;
    std::vector<std::pair<std::string, std::string>> environment;
    std::chrono::milliseconds time_limit{60'000};
    bool output_to_stderr = false;
    // What the hook reads on standard input; the null device when absent.
    std::optional<std::string> input;
};

// Exited, Signalled (POSIX: `code` is the signal), TimedOut, Stopped (the
// tool was asked to stop) or NotStarted (`problem` says why).
using HookOutcome = ProgramOutcome;

HookOutcome run_hook(const HookRun& run);

// What went wrong, for the report line: "exited with code 3", "was killed by
// signal 9", "did not finish within 60s and was ended", "was ended because
// qel-sync was asked to stop", "could not be started: <why>". Empty for a
// success.
std::string describe_hook_failure(const HookOutcome& outcome, std::chrono::milliseconds limit);

}  // namespace qel::cli
