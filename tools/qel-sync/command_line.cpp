#include "command_line.hpp"

#include <algorithm>
#include <ostream>

#include <CLI/CLI.hpp>

#include "after_pull_options.hpp"
#include "duration.hpp"
#include "error_text.hpp"
#include "exit_codes.hpp"

namespace qel::cli {

namespace {

constexpr const char* kVersionText = "qel-sync " QEL_SYNC_VERSION;

constexpr const char* kExitCodes =
    "Exit codes:\n"
    "  0  success\n"
    "  1  the pull failed, or the home directory cannot be used\n"
    "  2  usage error: the command line was not understood, nothing was done";

constexpr const char* kToolUsage = "usage: qel-sync {pull,status,watch} [options]";
constexpr const char* kPullUsage = "usage: qel-sync pull [-C <dir>] [<branch>]";
constexpr const char* kStatusUsage = "usage: qel-sync status [--json]";
constexpr const char* kWatchUsage =
    "usage: qel-sync watch [-C <dir>] [<branch>] [--every <duration>]";

void add_pull_target(CLI::App& command, std::string& directory, std::string& branch) {
    command.add_option("-C", directory, "Working copy to pull (default: the current directory)")
        ->type_name("<dir>");
    command
        .add_option("branch", branch,
                    "Branch to pull, the same name locally and on origin (default: the branch "
                    "checked out in <dir>)")
        ->type_name("<branch>");
}

PullOptions pull_target(const CLI::App& command, const std::string& directory,
                        const std::string& branch) {
    PullOptions options;
    if (command.get_option("-C")->count() > 0) {
        options.directory = directory;
    }
    if (command.get_option("branch")->count() > 0) {
        options.branch = branch;
    }
    return options;
}

int usage_error(std::ostream& err, const std::string& problem, const char* usage,
                const char* command) {
    err << "qel-sync: " << printable(problem) << "\n"
        << usage << "\n"
        << "Run 'qel-sync " << command << (*command != '\0' ? " " : "") << "--help' for more.\n";
    return kExitUsage;
}

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& args, std::ostream& out,
                                     std::ostream& err) {
    CLI::App app(
        "Keeps a Git working copy in step with its remote: pulls with stash and rebase, "
        "and records failures with a growing retry delay.",
        "qel-sync");
    app.set_version_flag("--version", kVersionText);
    app.require_subcommand(1);
    app.footer(kExitCodes);

    std::string pull_directory;
    std::string pull_branch;
    CLI::App* pull = app.add_subcommand(
        "pull",
        "Pull <branch> of <dir> once: stash local changes, fetch origin <branch> and rebase onto "
        "origin/<branch>.");
    pull->set_version_flag("--version", kVersionText);
    add_pull_target(*pull, pull_directory, pull_branch);
    pull->footer(std::string("Local changes stay in the stash; the success line says how to get "
                             "them back.\n\n") +
                 kExitCodes);
    // After each pull: the on-change command and --json.
    AfterPullArguments pull_after;
    add_after_pull_options(*pull, pull_after);
    pull->footer(std::string(kAfterPullHelp) + "\n\n" + pull->get_footer());

    bool json = false;
    CLI::App* status = app.add_subcommand(
        "status", "Show the stored sync record: state, failures, last failure, next retry.");
    status->set_version_flag("--version", kVersionText);
    status->add_flag("--json", json, "Print the record exactly as the settings file holds it");
    status->footer(kExitCodes);

    std::string watch_directory;
    std::string watch_branch;
    std::string every_text = "5m";
    CLI::App* watch = app.add_subcommand(
        "watch",
        "Pull again and again: wait <duration> after a success, and after a failure until the "
        "recorded retry time when that is later.");
    watch->set_version_flag("--version", kVersionText);
    add_pull_target(*watch, watch_directory, watch_branch);
    watch->add_option("--every", every_text, "Time between pulls: 30s, 5m, 1h (default: 5m)")
        ->type_name("<duration>");
    watch->footer(std::string("Stops on Ctrl-C (SIGINT) or SIGTERM: at once while it waits, "
                              "after the current pull while one runs.\n\n") +
                  kExitCodes);
    // After each pull: the on-change command and --json.
    AfterPullArguments watch_after;
    add_after_pull_options(*watch, watch_after);
    watch->footer(std::string(kAfterPullHelp) + "\n\n" + watch->get_footer());

    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::Success& done) {
        // --help or --version: CLI11 prints them.
        return {std::nullopt, app.exit(done, out, err)};
    } catch (const CLI::ParseError& error) {
        for (const auto& [command, usage] :
             {std::pair{pull, kPullUsage}, std::pair{status, kStatusUsage},
              std::pair{watch, kWatchUsage}}) {
            if (command->parsed()) {
                return {std::nullopt,
                        usage_error(err, error.what(), usage, command->get_name().c_str())};
            }
        }
        // CLI11 reads an unknown command as a missing one.
        const bool unknown_command = !args.empty() && !args.front().starts_with('-');
        return {std::nullopt, usage_error(err,
                                          unknown_command ? "unknown command '" + args.front() + "'"
                                                          : std::string(error.what()),
                                          kToolUsage, "")};
    }

    if (pull->parsed()) {
        PullOptions options = pull_target(*pull, pull_directory, pull_branch);
        auto after = after_pull_options(*pull, pull_after);
        if (!after) {
            return {std::nullopt, usage_error(err, after.error(), kPullUsage, "pull")};
        }
        options.after = std::move(after).value();
        return {std::move(options), kExitSuccess};
    }
    if (status->parsed()) {
        return {StatusOptions{json}, kExitSuccess};
    }
    const std::optional<std::chrono::seconds> every = parse_duration(every_text);
    if (!every) {
        return {std::nullopt,
                usage_error(err,
                            "--every: '" + every_text +
                                "' is no duration; give a whole number above 0 and s, m or h, "
                                "as in 30s, 5m, 1h (at most " +
                                format_duration(kLongestDuration) + ")",
                            kWatchUsage, "watch")};
    }
    PullOptions watched = pull_target(*watch, watch_directory, watch_branch);
    auto after = after_pull_options(*watch, watch_after);
    if (!after) {
        return {std::nullopt, usage_error(err, after.error(), kWatchUsage, "watch")};
    }
    watched.after = std::move(after).value();
    return {WatchOptions{std::move(watched), *every}, kExitSuccess};
}

}  // namespace qel::cli
