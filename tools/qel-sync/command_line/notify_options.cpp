#include "command_line/notify_options.hpp"

#include <CLI/CLI.hpp>

#include "command_line/duration.hpp"

namespace qel::cli {

const char* const kNotifyHelp =
    "When a person is needed: a conflict copy that appears in the working copy\n"
    "(made here or arrived from another machine), a failure that needs a person\n"
    "(credentials, a refusing hook, a remote rewritten or gone) and, with --push,\n"
    "local changes that have not reached origin for --notify-pending-after are\n"
    "told once on the desktop (a notification on Linux, a balloon on Windows),\n"
    "and again once a day while they last, never at each retry; the home's\n"
    "notified.json remembers what was told. --on-event <program> runs for each\n"
    "such event as --on-change does, with QEL_SYNC_EVENT (conflict, needs-person,\n"
    "pending), QEL_SYNC_EVENT_FILE, QEL_SYNC_EVENT_DETAIL, QEL_SYNC_WORKTREE and\n"
    "QEL_SYNC_BRANCH added to its environment, and the same as one JSON object on\n"
    "one line on its standard input.";

void add_notify_options(CLI::App& command, NotifyArguments& into) {
    command.add_flag("--notify", into.notify,
                     "Tell the person on the desktop when they are needed (default: when a "
                     "session bus answers; see When a person is needed below)");
    command.add_flag("--no-notify", into.no_notify, "Never tell the person on the desktop");
    command
        .add_option("--notify-pending-after", into.pending_after_text,
                    "With --push: tell when local changes have waited this long to reach origin "
                    "(default: 1h)")
        ->type_name("<duration>");
    CLI::Option* program =
        command
            .add_option("--on-event", into.program,
                        "Program to run when a person is needed (see When a person is needed)")
            ->type_name("<program>");
    // For the help: take_hook_args reads --on-event-arg before CLI11 parses.
    command
        .add_option("--on-event-arg", into.args,
                    "An argument for the on-event program; repeat for each, in order; write "
                    "--on-event-arg=<arg> for one that starts with '-'")
        ->type_name("<arg>")
        ->allow_extra_args(false);
    command
        .add_option("--on-event-timeout", into.timeout_text,
                    "Time limit of the on-event program: 30s, 5m, 1h (default: 60s)")
        ->type_name("<duration>")
        ->needs(program);
}

Result<NotifyOptions, std::string> notify_options(const CLI::App& command,
                                                  const NotifyArguments& given) {
    NotifyOptions options;
    if (given.notify && given.no_notify) {
        return unexpected(std::string("--notify and --no-notify contradict each other"));
    }
    if (given.notify || given.no_notify) {
        options.desktop = given.notify;
    }
    const std::optional<std::chrono::seconds> pending = parse_duration(given.pending_after_text);
    if (!pending) {
        return unexpected("--notify-pending-after: '" + given.pending_after_text +
                          "' is no duration; give a whole number above 0 and s, m or h, as in "
                          "30m, 1h");
    }
    options.pending_after = *pending;
    if (command.get_option("--on-event")->count() == 0) {
        if (given.args_given) {
            return unexpected(std::string("--on-event-arg needs --on-event"));
        }
        return options;
    }
    if (given.program.empty()) {
        return unexpected(std::string("--on-event: the program name is empty"));
    }
    const std::optional<std::chrono::seconds> limit = parse_duration(given.timeout_text);
    if (!limit) {
        return unexpected("--on-event-timeout: '" + given.timeout_text +
                          "' is no duration; give a whole number above 0 and s, m or h, as in "
                          "30s, 5m, 1h");
    }
    options.on_event.push_back(given.program);
    options.on_event.insert(options.on_event.end(), given.args.begin(), given.args.end());
    options.on_event_timeout = *limit;
    return options;
}

}  // namespace qel::cli
