#pragma once

// The command line: which command to run, with which options, or the exit
// code when parsing already finished the job (help, version, usage error).

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qel::cli {

struct PullOptions {
    std::optional<std::string> directory;  // -C; the current directory when absent
    std::optional<std::string> branch;     // the branch checked out there when absent
};

struct StatusOptions {
    bool json = false;
};

// What a two-way sync takes beyond its target (`sync`, `watch --push`).
struct SyncChoices {
    std::optional<std::string> message;          // --message; the library's default when absent
    std::optional<std::uint64_t> max_file_size;  // --max-file-size, in bytes; no limit when absent
};

struct SyncOptions {
    PullOptions target;
    SyncChoices choices;
};

struct WatchOptions {
    PullOptions pull;
    std::chrono::seconds every = std::chrono::minutes(5);
    // --push: a two-way sync each round instead of a pull.
    bool push = false;
    SyncChoices sync;
};

using Command = std::variant<PullOptions, StatusOptions, WatchOptions, SyncOptions>;

struct ParsedCommandLine {
    std::optional<Command> command;  // absent: exit with exit_code now
    int exit_code = 0;
};

// Parses the arguments after the program name. Help and version texts go to
// `out`; a usage error goes to `err` as the problem and a short usage line,
// with exit code 2.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args, std::ostream& out,
                                     std::ostream& err);

}  // namespace qel::cli
