#pragma once

// The command line: which command to run, with which options, or the exit
// code when parsing already finished the job (help, version, usage error).

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qel::cli {

// What `pull` and `watch` do after each pull: the on-change command and the
// form of the report.
struct AfterPullOptions {
    std::vector<std::string> on_change;  // the program and its arguments; empty: none
    std::chrono::milliseconds on_change_timeout = std::chrono::seconds(60);
    bool json = false;  // one JSON object per pull on standard output
};

struct PullOptions {
    std::optional<std::string> directory;  // -C; the current directory when absent
    std::optional<std::string> branch;     // the branch checked out there when absent
    AfterPullOptions after;
};

struct StatusOptions {
    bool json = false;
};

struct WatchOptions {
    PullOptions pull;
    std::chrono::seconds every = std::chrono::minutes(5);
};

using Command = std::variant<PullOptions, StatusOptions, WatchOptions>;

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
