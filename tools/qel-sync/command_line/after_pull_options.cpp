#include "command_line/after_pull_options.hpp"

#include <CLI/CLI.hpp>

#include "command_line/duration.hpp"

namespace qel::cli {

const char* const kAfterPullHelp =
    "On change: after a pull that moved HEAD, <program> runs with the --on-change-arg values as\n"
    "its arguments, in order, exactly as given: no shell reads them (for shell syntax, give\n"
    "--on-change sh --on-change-arg=-c --on-change-arg '<script>'). A value that starts with\n"
    "'-' is written --on-change-arg=<value>. It runs in the working copy, with standard input\n"
    "from the null device, its output passed through, and these variables added to the\n"
    "environment: QEL_SYNC_WORKTREE (the working copy, absolute), QEL_SYNC_BRANCH,\n"
    "QEL_SYNC_OLD_COMMIT and QEL_SYNC_NEW_COMMIT (full commit ids). At --on-change-timeout\n"
    "it is ended with everything it started, as is anything it leaves running when it exits.\n"
    "A hook that fails (exit code not 0, a signal, the time limit, cannot be started) is\n"
    "reported on a line of its own; the exit code stays that of the pull, and a watch goes on.\n"
    "\n"
    "JSON: with --json each pull prints one JSON object on one line on standard output and\n"
    "nothing else goes there (the hook's output goes to standard error). Members: time,\n"
    "worktree, branch, ok, old, new, stashed, reason, message, next_retry, on_change; a\n"
    "worktree or branch that is not valid UTF-8 adds worktree_hex or branch_hex, its bytes in\n"
    "hex. A failed pull is reported in the object, not on standard error.";

void add_after_pull_options(CLI::App& command, AfterPullArguments& into) {
    CLI::Option* program =
        command
            .add_option("--on-change", into.program,
                        "Program to run after a pull that moved HEAD (see On change below)")
            ->type_name("<program>");
    // For the help: take_on_change_args reads --on-change-arg before CLI11
    // parses, and after_pull_options checks that it has its program.
    command
        .add_option("--on-change-arg", into.args,
                    "An argument for the on-change program; repeat for each, in order; write "
                    "--on-change-arg=<arg> for one that starts with '-'")
        ->type_name("<arg>")
        ->allow_extra_args(false);
    command
        .add_option("--on-change-timeout", into.timeout_text,
                    "Time limit of the on-change program: 30s, 5m, 1h (default: 60s)")
        ->type_name("<duration>")
        ->needs(program);
    command.add_flag("--json", into.json,
                     "One JSON object per pull on standard output (see JSON below)");
}

Result<AfterPullOptions, std::string> after_pull_options(const CLI::App& command,
                                                         const AfterPullArguments& given) {
    AfterPullOptions options;
    options.json = given.json;
    if (command.get_option("--on-change")->count() == 0) {
        if (given.args_given) {
            return unexpected(std::string("--on-change-arg needs --on-change"));
        }
        return options;
    }
    if (given.program.empty()) {
        return unexpected(std::string("--on-change: the program name is empty"));
    }
    const std::optional<std::chrono::seconds> limit = parse_duration(given.timeout_text);
    if (!limit) {
        return unexpected("--on-change-timeout: '" + given.timeout_text +
                          "' is no duration; give a whole number above 0 and s, m or h, as in "
                          "30s, 5m, 1h (at most " +
                          format_duration(kLongestDuration) + ")");
    }
    options.on_change.push_back(given.program);
    options.on_change.insert(options.on_change.end(), given.args.begin(), given.args.end());
    options.on_change_timeout = *limit;
    return options;
}

}  // namespace qel::cli
