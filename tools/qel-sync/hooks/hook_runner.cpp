#include "hooks/hook_runner.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <qel_sync/process/environment_change.hpp>
#include <qel_sync/process/process_arg.hpp>
#include <qel_sync/text/utf16.hpp>

#include "command_line/duration.hpp"
#include "watch/stop_signal.hpp"

namespace qel::cli {

namespace {

// A path as the text an environment change carries: POSIX's bytes as they
// are, Windows' UTF-16 as UTF-8 (nothing when it holds an unpaired
// surrogate).
template <class NativeString>
std::optional<std::string> native_text(const NativeString& native) {
    if constexpr (std::is_same_v<typename NativeString::value_type, wchar_t>) {
        return utf16_to_utf8(native);
    } else {
        return native;
    }
}

std::optional<std::string> path_text(const std::filesystem::path& path) {
    return native_text(path.native());
}

}  // namespace

HookOutcome run_hook(const HookRun& run) {
    if (run.command.empty() || run.command.front().empty()) {
        return {HookOutcome::Kind::NotStarted, 0, "no program was given"};
    }
    std::vector<EnvironmentChange> environment;
    for (const auto& [name, value] : run.environment) {
        environment.push_back({name, value});
    }
    if (!run.directory_variable.empty()) {
        std::error_code ignored;
        const std::filesystem::path absolute = std::filesystem::absolute(run.directory, ignored);
        const std::optional<std::string> text =
            path_text(absolute.empty() ? run.directory : absolute);
        if (!text) {
            return {HookOutcome::Kind::NotStarted, 0,
                    "the working copy's path cannot be passed on as text"};
        }
        environment.push_back({run.directory_variable, *text});
    }
    const std::vector<ProcessArg> args(run.command.begin() + 1, run.command.end());

    ProgramRun program;
    program.program = run.command.front();
    program.args = args;
    program.directory = run.directory;
    program.environment = environment;
    program.output = run.output_to_stderr ? OutputTarget::Error : OutputTarget::Output;
    program.time_limit = run.time_limit;
    program.stop_grace = kHookStopGrace;
    program.stop_check = kHookStopCheck;
    program.stop_requested = [] { return StopSignal::requested_now(); };
    if (run.input) {
        program.input = *run.input;
    }
    return run_program(program);
}

std::string describe_hook_failure(const HookOutcome& outcome, std::chrono::milliseconds limit) {
    switch (outcome.kind) {
        case HookOutcome::Kind::Exited:
            return outcome.code == 0 ? std::string()
                                     : "exited with code " + std::to_string(outcome.code);
        case HookOutcome::Kind::Signalled:
            return "was killed by signal " + std::to_string(outcome.code);
        case HookOutcome::Kind::TimedOut:
            return "did not finish within " +
                   format_duration(std::chrono::duration_cast<std::chrono::seconds>(limit)) +
                   " and was ended";
        case HookOutcome::Kind::Stopped:
            return "was ended because qel-sync was asked to stop";
        case HookOutcome::Kind::NotStarted:
            return "could not be started: " + outcome.problem;
    }
    return {};
}

}  // namespace qel::cli
