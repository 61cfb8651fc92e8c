#include "command_line/service_command_line.hpp"

#include <algorithm>
#include <ostream>
#include <sstream>

#include "command_line/command_line.hpp"
#include "output/error_text.hpp"
#include "command_line/exit_codes.hpp"
#include "command_line/help_format.hpp"
#include "output/shown_text.hpp"

namespace qel::cli {

namespace {

constexpr const char* kServiceUsage =
    "usage: qel-sync service add [-C <dir>] [--pull-only] [watch options]\n"
    "       qel-sync service list\n"
    "       qel-sync service remove [-C <dir>]";

// In the form of CLI11's help, which the manual page is made from.
constexpr const char* kServiceHelp =
    "Run a watch of a working copy as a service of yours, started again at each logon: a "
    "systemd user unit (qel-sync@<escaped path>.service) on Linux, a Task Scheduler task "
    "(\"qel-sync <escaped path>\") on Windows. No administrator rights are needed.\n"
    "Usage: qel-sync service {add,list,remove} [-C <dir>] [--pull-only] [watch options]\n"
    "\n"
    "Options:\n"
    "  -h,--help        Print this help message and exit\n"
    "  -C <dir>         Working copy of the service (default: the current directory)\n"
    "  --pull-only      With add: pull only, as `watch` without --push\n"
    "\n"
    "add sets up and starts `qel-sync watch --push -C <dir>` (the pull watch with "
    "--pull-only) with the watch options given (--every, --settle, --timeout, --max-file-size, "
    "--message, --no-file-events, --max-failures, --on-change, --on-change-arg, "
    "--on-change-timeout), its record in a home of its own that status, pause, resume and "
    "sync-now find by -C (or the current directory). add again, with other options, restarts "
    "the service with them; a working copy that a watch of another home syncs is refused. list "
    "shows each service and its state. remove stops the service of <dir> and removes it; its "
    "record stays.\n"
    "\n"
    "Exit codes:\n"
    "  0  success\n"
    "  1  the service could not be set up, listed or removed: no working copy, another watch "
    "syncs it, or the service manager failed (its words above) or is not on PATH\n"
    "  2  usage error: the command line was not understood, nothing was done\n";

int usage_error(std::ostream& err, const std::string& problem) {
    err << "qel-sync: " << printable(problem) << "\n"
        << kServiceUsage << "\nRun 'qel-sync service --help' for more.\n";
    return kExitUsage;
}

bool is_help(const std::string& arg) {
    return arg == "--help" || arg == "-h";
}

}  // namespace

std::vector<std::string> service_watch_arguments(const ServiceOptions& options,
                                                 const std::string& directory) {
    std::vector<std::string> args{"watch", "-C", directory};
    if (!options.pull_only) {
        args.emplace_back("--push");
    }
    args.insert(args.end(), options.watch_options.begin(), options.watch_options.end());
    return args;
}

std::optional<ServiceOptions> parse_service_command_line(const std::vector<std::string>& args,
                                                         std::ostream& out, std::ostream& err,
                                                         int& exit_code) {
    // args[0] is "service".
    if (args.size() < 2 || std::any_of(args.begin() + 1, args.end(), is_help)) {
        if (args.size() < 2) {
            exit_code = usage_error(err, "service needs add, list or remove");
            return std::nullopt;
        }
        out << wrap_help_text(kServiceHelp, kHelpWidth);
        exit_code = kExitSuccess;
        return std::nullopt;
    }
    ServiceOptions options;
    const std::string& action = args[1];
    if (action == "add") {
        options.action = ServiceOptions::Action::Add;
    } else if (action == "list") {
        options.action = ServiceOptions::Action::List;
    } else if (action == "remove") {
        options.action = ServiceOptions::Action::Remove;
    } else {
        exit_code = usage_error(err, "unknown service command '" + shown_name(action) + "'");
        return std::nullopt;
    }
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options.action != ServiceOptions::Action::List && arg == "-C") {
            if (i + 1 == args.size()) {
                exit_code = usage_error(err, "-C needs a directory");
                return std::nullopt;
            }
            options.directory = args[++i];
        } else if (options.action != ServiceOptions::Action::List && arg.starts_with("-C")) {
            options.directory = arg.substr(2);
        } else if (options.action == ServiceOptions::Action::Add && arg == "--pull-only") {
            options.pull_only = true;
        } else if (options.action == ServiceOptions::Action::Add && arg != "--push" &&
                   arg != "--home" && !arg.starts_with("--home=")) {
            options.watch_options.push_back(arg);
        } else {
            exit_code = usage_error(
                err, "The following argument was not expected: " + shown_name(arg) +
                         (arg == "--push" ? " (a service syncs both ways unless --pull-only)"
                          : arg.starts_with("--home")
                              ? " (a service keeps its record in a home of its own)"
                              : ""));
            return std::nullopt;
        }
    }
    if (options.action == ServiceOptions::Action::Add) {
        // What the watch would refuse, refused now, in the watch's words.
        std::ostringstream ignored;
        const ParsedCommandLine watch =
            parse_command_line(service_watch_arguments(options, "."), ignored, err);
        if (!watch.command) {
            exit_code = watch.exit_code == kExitSuccess ? kExitUsage : watch.exit_code;
            return std::nullopt;
        }
    }
    exit_code = kExitSuccess;
    return options;
}

}  // namespace qel::cli
