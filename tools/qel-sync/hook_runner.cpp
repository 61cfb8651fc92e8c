#include <string>

#include "duration.hpp"
#include "hook_runner.hpp"

namespace qel::cli {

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
