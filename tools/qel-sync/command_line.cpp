#include "command_line.hpp"

#include <algorithm>
#include <ostream>

#include <CLI/CLI.hpp>

#include <qel_sync/result.hpp>

#include "duration.hpp"
#include "error_text.hpp"
#include "exit_codes.hpp"
#include "size_text.hpp"

namespace qel::cli {

namespace {

constexpr const char* kVersionText = "qel-sync " QEL_SYNC_VERSION;

constexpr const char* kExitCodes =
    "Exit codes:\n"
    "  0  success\n"
    "  1  the pull failed, or the home directory cannot be used\n"
    "  2  usage error: the command line was not understood, nothing was done";

constexpr const char* kToolUsage = "usage: qel-sync {pull,status,watch,sync} [options]";
constexpr const char* kPullUsage = "usage: qel-sync pull [-C <dir>] [<branch>]";
constexpr const char* kStatusUsage = "usage: qel-sync status [--json]";
constexpr const char* kWatchUsage =
    "usage: qel-sync watch [-C <dir>] [<branch>] [--every <duration>] [--push] [--message <text>] "
    "[--max-file-size <size>]";

// Two-way sync: the `sync` command and the options `watch --push` shares.
constexpr const char* kSyncUsage =
    "usage: qel-sync sync [-C <dir>] [<branch>] [--message <text>] [--max-file-size <size>]";

struct SyncChoiceTexts {
    std::string message;
    std::string max_file_size;
};

void add_sync_choices(CLI::App& command, SyncChoiceTexts& texts) {
    command
        .add_option("--message", texts.message,
                    "Message of the commit made of local changes (default: \"qel-sync: changes "
                    "from <host> at <time>\")")
        ->type_name("<text>");
    command
        .add_option("--max-file-size", texts.max_file_size,
                    "Refuse to commit a file larger than this: bytes, or 500K, 10M, 1G (default: "
                    "no limit)")
        ->type_name("<size>");
}

// The choices as given; the size's text when it is no size.
Result<SyncChoices, std::string> sync_choices(const CLI::App& command,
                                              const SyncChoiceTexts& texts) {
    SyncChoices choices;
    if (command.get_option("--message")->count() > 0) {
        choices.message = texts.message;
    }
    if (command.get_option("--max-file-size")->count() > 0) {
        choices.max_file_size = parse_size(texts.max_file_size);
        if (!choices.max_file_size) {
            return unexpected("--max-file-size: '" + texts.max_file_size +
                              "' is no size; give a whole number of bytes, or one followed by K, "
                              "M or G, as in 500K or 10M");
        }
    }
    return choices;
}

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
    bool watch_push = false;
    SyncChoiceTexts watch_sync_texts;
    watch->add_flag("--push", watch_push,
                    "Sync both ways each round (commit local changes, pull, push) instead of "
                    "pulling");
    add_sync_choices(*watch, watch_sync_texts);
    watch->footer(std::string("Stops on Ctrl-C (SIGINT) or SIGTERM: at once while it waits, "
                              "after the current pull while one runs.\n\n") +
                  kExitCodes);

    std::string sync_directory;
    std::string sync_branch;
    SyncChoiceTexts sync_texts;
    CLI::App* sync = app.add_subcommand(
        "sync",
        "Sync <branch> of <dir> both ways once: commit local changes (ignored files excepted), "
        "pull as `pull` does, and push <branch> to origin when it is ahead, never forced.");
    sync->set_version_flag("--version", kVersionText);
    add_pull_target(*sync, sync_directory, sync_branch);
    add_sync_choices(*sync, sync_texts);
    sync->footer(
        std::string(
            "A conflict on the same lines keeps the local side. The commit "
            "uses the identity configured in git (user.name, user.email). Exit code 1 means the "
            "sync failed.\n\n") +
        kExitCodes);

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
              std::pair{watch, kWatchUsage}, std::pair{sync, kSyncUsage}}) {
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
        return {pull_target(*pull, pull_directory, pull_branch), kExitSuccess};
    }
    if (status->parsed()) {
        return {StatusOptions{json}, kExitSuccess};
    }
    if (sync->parsed()) {
        auto choices = sync_choices(*sync, sync_texts);
        if (!choices) {
            return {std::nullopt, usage_error(err, choices.error(), kSyncUsage, "sync")};
        }
        return {SyncOptions{pull_target(*sync, sync_directory, sync_branch), *choices},
                kExitSuccess};
    }
    auto watch_choices = sync_choices(*watch, watch_sync_texts);
    if (!watch_choices) {
        return {std::nullopt, usage_error(err, watch_choices.error(), kWatchUsage, "watch")};
    }
    if (!watch_push && (watch_choices->message || watch_choices->max_file_size)) {
        return {std::nullopt, usage_error(err, "--message and --max-file-size need --push",
                                          kWatchUsage, "watch")};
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
    return {WatchOptions{pull_target(*watch, watch_directory, watch_branch), *every, watch_push,
                         *watch_choices},
            kExitSuccess};
}

}  // namespace qel::cli
