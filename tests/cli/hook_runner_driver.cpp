// Runs one on-change command the tool's way, so that a test can see where
// its output goes: hook_runner_driver <0|1: output to standard error>
// <program> [args...]. Says "line before" on standard output first and
// "after: <what went wrong, or ok>" on standard error last.

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "output/console.hpp"
#include "hooks/hook_runner.hpp"

int main(int argc, char** argv) {
    using namespace qel::cli;
    prepare_standard_streams();
    if (argc < 3) {
        return 2;
    }
    HookRun run;
    run.output_to_stderr = std::string(argv[1]) == "1";
    run.command.assign(argv + 2, argv + argc);
    run.time_limit = std::chrono::seconds(60);
    std::cout << "line before\n" << std::flush;
    const HookOutcome outcome = run_hook(run);
    const std::string failure = describe_hook_failure(outcome, run.time_limit);
    std::cerr << "after: " << (failure.empty() ? std::string("ok") : failure) << '\n';
    return 0;
}
