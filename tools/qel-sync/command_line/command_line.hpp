#pragma once

// The command line: which command to run, with which options, or the exit
// code when parsing already finished the job (help, version, usage error).

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "command_line/options.hpp"

namespace qel::cli {

struct ParsedCommandLine {
    ParsedCommandLine(std::optional<Command> command_, int exit_code_,
                      std::optional<std::string> home_ = std::nullopt)
        : command(std::move(command_)), exit_code(exit_code_), home(std::move(home_)) {}

    std::optional<Command> command;  // absent: exit with exit_code now
    int exit_code = 0;
    // --home: the home directory for this run, in place of QEL_HOME.
    std::optional<std::string> home;
};

// Parses the arguments after the program name. Help and version texts go to
// `out`; a usage error goes to `err` as the problem and a short usage line,
// with exit code 2.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args, std::ostream& out,
                                     std::ostream& err);

}  // namespace qel::cli
