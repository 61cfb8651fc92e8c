#pragma once

// The fixtures' own way of starting programs: no time limit, no process
// groups, just start, collect and wait.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qel::testing {

struct ChildOutput {
    std::uint32_t exit_code = 0;  // a POSIX child killed by signal N reports 128 + N
    std::string out;
    std::string err;
};

// The output of a child that ran, or why it could not be started.
struct ChildRun {
    std::optional<ChildOutput> output;
    std::string start_error;
};

// Finds `name` on the current PATH (adding ".exe" on Windows); empty when
// absent.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

// Runs `program` (a bare name is looked up on PATH) with `args` after the
// program name, standard input from the null device, both output streams
// collected in full, and waits for it however long it takes.
ChildRun run_captured(const std::filesystem::path& program, const std::vector<std::string>& args);

// Runs `program` with standard input inherited and both output streams sent
// to the null device; the exit code, or nothing when it could not be started.
std::optional<std::uint32_t> run_silenced(const std::filesystem::path& program,
                                          const std::vector<std::string>& args);

}  // namespace qel::testing
