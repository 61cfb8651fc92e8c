#include "command_line/command_line.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <qel_sync/result.hpp>

#include "command_line/after_pull_options.hpp"
#include "command_line/duration.hpp"
#include "command_line/exit_codes.hpp"
#include "command_line/help_format.hpp"
#include "command_line/notify_options.hpp"
#include "command_line/on_change_args.hpp"
#include "command_line/people_commands.hpp"
#include "command_line/service_command_line.hpp"
#include "output/error_text.hpp"
#include "output/shown_text.hpp"
#include "output/size_text.hpp"

namespace qel::cli {

namespace {

constexpr const char* kVersionText = "qel-sync " QEL_SYNC_VERSION;

// The exit codes of one command (the manual page gathers them under EXIT
// STATUS): what 0 and 1 mean for it, and the usage error all share.
std::string exit_codes(std::string_view success, std::string_view failure) {
    return "Exit codes:\n  0  " + std::string(success) + "\n  1  " + std::string(failure) +
           "\n  2  usage error: the command line was not understood, nothing was done";
}

constexpr const char* kToolUsage =
    "usage: qel-sync {pull,status,watch,sync,sync-now,pause,resume,conflicts,resolve,history,"
    "restore,doctor,service} [options]";
constexpr const char* kToolFooter =
    "pull and watch also run a program of yours after a pull that moved HEAD (--on-change), and "
    "print one JSON object per pull for log shippers (--json): see `qel-sync pull --help`. "
    "Options come after the command: `qel-sync pull -C <dir>`.";
constexpr const char* kPullUsage =
    "usage: qel-sync pull [-C <dir>] [<branch>] [--timeout <duration>] "
    "[--restore-local-changes] [--home <dir>]";
constexpr const char* kStatusUsage =
    "usage: qel-sync status [--json | --state-json] [-C <dir>] [--home <dir>] | status --all "
    "[--json] | status --forget <dir>";
constexpr const char* kStatusAllHelp =
    "Outside any working copy, with no -C, --home or QEL_HOME, status lists every watched "
    "working copy as --all does. A list exits with 1 when one of them needs a person (open "
    "conflicts, failures, a working copy that is gone) and with 0 otherwise.";
constexpr const char* kWatchUsage =
    "usage: qel-sync watch [-C <dir>] [<branch>] [--every <duration>] [--timeout <duration>] "
    "[--restore-local-changes] [--max-failures <n>] [--push] [--message <text>] "
    "[--max-file-size <size>] [--settle <duration>] [--no-file-events] [--home <dir>]";

// Two-way sync: the `sync` command and the options `watch --push` shares.
constexpr const char* kSyncUsage =
    "usage: qel-sync sync [-C <dir>] [<branch>] [--message <text>] [--max-file-size <size>] "
    "[--timeout <duration>] [--home <dir>]";

constexpr const char* kDoctorUsage =
    "usage: qel-sync doctor [-C <dir>] [--max-file-size <size>] [--timeout <duration>] [--json] "
    "[--home <dir>]";

constexpr const char* kSyncNowUsage = "usage: qel-sync sync-now [-C <dir>] [--home <dir>]";
constexpr const char* kPauseUsage = "usage: qel-sync pause [-C <dir>] [--home <dir>]";
constexpr const char* kResumeUsage = "usage: qel-sync resume [-C <dir>] [--home <dir>]";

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

constexpr const char* kOneWatchPerHome =
    "One home directory holds one record: run one watch per home. To watch several working "
    "copies, give each its own home with QEL_HOME (or --home).";

// The options every pull takes, whichever command runs it.
struct PullSettingsText {
    std::string timeout = "30s";
    bool restore_local_changes = false;
};

void add_timeout_option(CLI::App& command, std::string& timeout) {
    command
        .add_option("--timeout", timeout,
                    "Time limit of each git command: 30s, 5m, 1h (default: 30s)")
        ->type_name("<duration>");
}

// `push_refuses`: the command has --push, which stashes nothing to restore
// (the completion reads "Not with --push" from the help).
void add_pull_settings(CLI::App& command, PullSettingsText& settings, bool push_refuses = false) {
    add_timeout_option(command, settings.timeout);
    command.add_flag("--restore-local-changes", settings.restore_local_changes,
                     std::string("After a successful pull, put the stashed local changes back; "
                                 "when they do not apply cleanly they stay in the stash and the "
                                 "line says so. Changes the new commits do not touch stay in "
                                 "their files and are not stashed at all") +
                         (push_refuses ? ". Not with --push" : ""));
}

void add_home_option(CLI::App& command, std::string& home) {
    command
        .add_option("--home", home,
                    "Home directory of the record (default: QEL_HOME, else the per-user "
                    "directory); one watch per home")
        ->type_name("<dir>");
}

// Steering: the watch's home (a service's included) is found by its
// working copy, as status finds it.
void add_watch_lookup(CLI::App& command, std::string& directory) {
    command
        .add_option("-C", directory,
                    "Working copy whose watch is meant (default: the current directory; its home "
                    "is found in the list of watched working copies)")
        ->type_name("<dir>");
}

std::optional<std::string> given_directory(const CLI::App& command, const std::string& text) {
    return command.get_option("-C")->count() > 0 ? std::optional<std::string>(text) : std::nullopt;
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

// CLI11 lists unexpected arguments last first; they are shown in the
// order given.
std::string problem_text(const CLI::ParseError& error, const CLI::App& command) {
    if (dynamic_cast<const CLI::ExtrasError*>(&error) == nullptr) {
        return error.what();
    }
    const std::vector<std::string> extras = command.remaining(false);
    std::string text = extras.size() > 1 ? "The following arguments were not expected:"
                                         : "The following argument was not expected:";
    for (const std::string& extra : extras) {
        text += " " + shown_name(extra);
    }
    return text;
}

// A whole number from 1, in decimal digits only.
std::optional<unsigned> parse_count(const std::string& text) {
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const unsigned value = static_cast<unsigned>(std::stoul(text));
    return value >= 1 ? std::optional<unsigned>(value) : std::nullopt;
}

constexpr const char* kCommands[] = {"pull",    "status",  "watch",   "sync",   "conflicts",
                                     "resolve", "history", "restore", "doctor", "service"};

// The problem when the words before the command are options: `qel-sync -C .
// pull` is written `qel-sync pull -C .`.
std::optional<std::string> option_before_command(const std::vector<std::string>& args) {
    if (args.empty() || !args.front().starts_with('-')) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (std::find(std::begin(kCommands), std::end(kCommands), args[i]) == std::end(kCommands)) {
            continue;
        }
        std::string written = "qel-sync " + args[i];
        for (std::size_t j = 0; j < args.size(); ++j) {
            if (j != i) {
                written += " " + shown_name(args[j]);
            }
        }
        return "'" + shown_name(args.front()) +
               "' comes before the command; options come after it: " + written;
    }
    return std::nullopt;
}

int usage_error(std::ostream& err, const std::string& problem, const char* usage,
                const char* command) {
    err << "qel-sync: " << printable(problem) << "\n"
        << usage << "\n"
        << "Run 'qel-sync " << command << (*command != '\0' ? " " : "") << "--help' for more.\n";
    return kExitUsage;
}

std::string duration_problem(const char* option, const std::string& text) {
    return std::string(option) + ": '" + text +
           "' is no duration; give a whole number above 0 and s, m or h, as in 30s, 5m, 1h (at "
           "most " +
           format_duration(kLongestDuration) + ")";
}

// The pull settings read into `options`; nothing (and the usage error
// printed) when one is no valid value.
std::optional<PullOptions> with_settings(PullOptions options, const PullSettingsText& settings,
                                         std::ostream& err, const char* usage,
                                         const char* command) {
    const std::optional<std::chrono::seconds> timeout = parse_duration(settings.timeout);
    if (!timeout) {
        usage_error(err, duration_problem("--timeout", settings.timeout), usage, command);
        return std::nullopt;
    }
    options.timeout = *timeout;
    options.restore_local_changes = settings.restore_local_changes;
    return options;
}

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& args, std::ostream& out,
                                     std::ostream& err) {
    if (!args.empty() && args.front() == "service") {
        int exit_code = kExitSuccess;
        std::optional<ServiceOptions> service =
            parse_service_command_line(args, out, err, exit_code);
        if (!service) {
            return {std::nullopt, exit_code};
        }
        return {std::move(*service), kExitSuccess};
    }
    CLI::App app(
        "Keeps a Git working copy in step with its remote: pulls with stash and rebase, "
        "and records failures with a growing retry delay.",
        "qel-sync");
    use_wrapped_help(app);
    app.set_version_flag("--version", kVersionText);
    app.require_subcommand(1);
    app.footer(std::string(kToolFooter) + "\n\n" +
               exit_codes("success", "the command failed (each command's help says how)"));

    std::string pull_directory;
    std::string pull_branch;
    CLI::App* pull = app.add_subcommand(
        "pull",
        "Pull <branch> of <dir> once: stash local changes, fetch origin <branch> and rebase onto "
        "origin/<branch>.");
    pull->set_version_flag("--version", kVersionText);
    add_pull_target(*pull, pull_directory, pull_branch);
    PullSettingsText pull_settings;
    add_pull_settings(*pull, pull_settings);
    std::string pull_home;
    add_home_option(*pull, pull_home);
    pull->footer(std::string("Local changes stay in the stash unless --restore-local-changes "
                             "puts them back; the line says how to get them back. git never "
                             "prompts: set up a credential helper or an SSH key.\n\n") +
                 exit_codes("success: the branch was pulled, or had nothing new",
                            "the pull failed, or the home directory cannot be used"));
    // After each pull: the on-change command and --json.
    AfterPullArguments pull_after;
    add_after_pull_options(*pull, pull_after);
    pull->footer(std::string(kAfterPullHelp) + "\n\n" + pull->get_footer());

    bool json = false;
    CLI::App* status = app.add_subcommand(
        "status",
        "Show the stored sync record: state, failures, last failure, next retry; and the "
        "working copy's watch, last sync and open conflicts. With --all, one line for each "
        "watched working copy.");
    status->set_version_flag("--version", kVersionText);
    CLI::Option* json_flag =
        status->add_flag("--json", json,
                         "Print the record exactly as the settings file holds it (with --all: "
                         "the list as JSON)");
    bool state_json = false;
    CLI::Option* state_json_flag =
        status
            ->add_flag("--state-json", state_json,
                       "Print the working copy's state (watch, last sync, conflicts) as JSON")
            ->excludes(json_flag);
    std::string status_directory;
    CLI::Option* status_directory_option =
        status
            ->add_option("-C", status_directory,
                         "Working copy to show (default: the current directory; its home is "
                         "found in the list of watched working copies)")
            ->type_name("<dir>");
    std::string status_home;
    add_home_option(*status, status_home);
    bool status_all = false;
    status
        ->add_flag("--all", status_all,
                   "One line for each watched working copy: in step, changes waiting, "
                   "conflicts, failing or paused; with --json as JSON")
        ->excludes(state_json_flag)
        ->excludes(status_directory_option)
        ->excludes(status->get_option("--home"));
    std::string status_forget;
    status
        ->add_option("--forget", status_forget,
                     "Take <dir> off the list of watched working copies (one that is gone, or "
                     "that no watch syncs any more); a watch of it lists it again")
        ->type_name("<dir>");
    status->footer(std::string(kStatusAllHelp) + "\n\n" +
                   exit_codes("success: the record was shown, or every listed working copy is "
                              "in step",
                              "the record cannot be read (an unreadable settings file, or one "
                              "that holds no JSON object), the home directory cannot be used, "
                              "or a listed working copy needs a person"));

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
    PullSettingsText watch_settings;
    add_pull_settings(*watch, watch_settings, true);
    std::string watch_home;
    add_home_option(*watch, watch_home);
    std::string max_failures_text;
    watch
        ->add_option("--max-failures", max_failures_text,
                     "Stop with exit code 1 after <n> failed pulls (or syncs) in a row")
        ->type_name("<n>");
    bool watch_push = false;
    SyncChoiceTexts watch_sync_texts;
    watch->add_flag("--push", watch_push,
                    "Sync both ways (commit local changes, merge origin's, push) instead of "
                    "pulling: on file events in the working copy, once none has come for "
                    "--settle, and every <duration> when origin's branch moved (one git "
                    "ls-remote asks)");
    add_sync_choices(*watch, watch_sync_texts);
    watch->footer(std::string("Stops on Ctrl-C (SIGINT), SIGTERM or SIGHUP: at once while it "
                              "waits, after the current pull while one runs. A retry time the "
                              "record holds is kept when a watch starts. SIGUSR1 (or `qel-sync "
                              "sync-now`) makes it sync at once; `qel-sync pause` and `resume` "
                              "hold and release it.\n\n") +
                  kOneWatchPerHome + "\n\n" +
                  exit_codes("stopped by Ctrl-C, SIGTERM or SIGHUP",
                             "--max-failures failed rounds in a row, no working copy or branch "
                             "to watch, or the home directory cannot be used"));
    // After each pull: the on-change command and --json.
    AfterPullArguments watch_after;
    add_after_pull_options(*watch, watch_after);
    watch->footer(std::string(kAfterPullHelp) + "\n\n" + watch->get_footer());
    NotifyArguments watch_notify;
    add_notify_options(*watch, watch_notify);
    watch->footer(std::string(kNotifyHelp) + "\n\n" + watch->get_footer());

    std::string settle_text = "2s";
    watch
        ->add_option("--settle", settle_text,
                     "With --push: quiet time after the last local change before a sync; a file "
                     "written all the time still syncs within 5 times this, and a sync leaves a "
                     "file modified within it for the next one (at most 30s) (default: 2s)")
        ->type_name("<duration>");
    bool no_file_events = false;
    watch->add_flag("--no-file-events", no_file_events,
                    "With --push: sync every <duration> instead of on file events (for folders "
                    "whose file system reports none, such as network shares)");

    std::string sync_directory;
    std::string sync_branch;
    SyncChoiceTexts sync_texts;
    CLI::App* sync = app.add_subcommand(
        "sync",
        "Sync <branch> of <dir> both ways once: commit local changes (ignored files and editors' "
        "swap, lock and backup files excepted), merge origin's commits in, and push <branch> to "
        "origin when it is ahead, never forced.");
    sync->set_version_flag("--version", kVersionText);
    add_pull_target(*sync, sync_directory, sync_branch);
    add_sync_choices(*sync, sync_texts);
    std::string sync_timeout = "30s";
    add_timeout_option(*sync, sync_timeout);
    std::string sync_home;
    add_home_option(*sync, sync_home);
    sync->footer(
        std::string(
            "Where both sides changed the same lines, the file keeps origin's side and a conflict "
            "copy beside it (<name>.conflict-<host>-<time>.<ext>) this machine's. The commit "
            "uses the identity configured in git (user.name, user.email). Files saved a moment "
            "ago are committed too (watch --push waits for --settle). Exit code 1 means the "
            "sync failed.\n\n") +
        exit_codes("success: the branch was synced, or had nothing to sync",
                   "the sync failed, or the home directory cannot be used"));

    std::string doctor_directory;
    std::string doctor_timeout = "10s";
    bool doctor_json = false;
    std::string doctor_home;
    std::string doctor_max_file_size;
    CLI::App* doctor = app.add_subcommand(
        "doctor",
        "Check that <dir> is set up for pull, sync and a watch service, here and in the "
        "environment the service gets, and print the command that fixes each problem.");
    doctor->set_version_flag("--version", kVersionText);
    doctor
        ->add_option("-C", doctor_directory,
                     "Working copy to check (default: the current directory)")
        ->type_name("<dir>");
    doctor
        ->add_option("--max-file-size", doctor_max_file_size,
                     "The --max-file-size the watch gets: name the files it would leave out "
                     "(default: no limit)")
        ->type_name("<size>");
    add_timeout_option(*doctor, doctor_timeout);
    doctor->get_option("--timeout")
        ->description("Time limit of the remote's answer and of the signing test (default: 10s)");
    doctor->add_flag("--json", doctor_json, "Print one JSON object with the findings and notes");
    add_home_option(*doctor, doctor_home);
    doctor->footer(
        "Exit codes:\n  0  nothing needs doing\n  1  something needs doing: each "
        "finding says what\n  2  usage error: the command line was not understood");

    // Steering the watch of a home.
    struct Steer {
        CLI::App* command;
        const char* usage;
        SteerAction action;
        std::string home;
        std::string directory;
    };
    std::array<Steer, 3> steers{
        Steer{app.add_subcommand("sync-now",
                                 "Ask the watch of the home to sync (or pull) now, without "
                                 "waiting for its period."),
              kSyncNowUsage,
              SteerAction::SyncNow,
              {},
              {}},
        Steer{app.add_subcommand("pause",
                                 "Pause the watch of the home: it keeps running and syncs nothing "
                                 "until `qel-sync resume`; a watch started later starts paused."),
              kPauseUsage,
              SteerAction::Pause,
              {},
              {}},
        Steer{app.add_subcommand("resume",
                                 "Resume the watch of the home after `qel-sync pause`; it syncs "
                                 "at once."),
              kResumeUsage,
              SteerAction::Resume,
              {},
              {}}};
    for (Steer& steer : steers) {
        steer.command->set_version_flag("--version", kVersionText);
        add_home_option(*steer.command, steer.home);
        add_watch_lookup(*steer.command, steer.directory);
        steer.command->footer(exit_codes(
            "success",
            steer.action == SteerAction::SyncNow
                ? "no watch runs for the home, or it cannot be reached, or the home directory "
                  "cannot be used"
                : "the file paused in the home cannot be made or removed, or the home directory "
                  "cannot be used"));
    }

    // Parsed by parse_service_command_line before CLI11 sees the words;
    // named here for the tool's help (and so the manual page).
    app.add_subcommand("service",
                       "Run a watch of <dir> as a service of yours: add (two-way, or "
                       "--pull-only), list, remove. See 'qel-sync service --help'.");

    const PeopleCommands people(app);

    std::vector<std::string> remaining = args;
    auto on_change_args = take_on_change_args(remaining);
    if (!on_change_args) {
        const bool watching = !args.empty() && args.front() == "watch";
        return {std::nullopt,
                usage_error(err, on_change_args.error(), watching ? kWatchUsage : kPullUsage,
                            watching ? "watch" : "pull")};
    }
    auto on_event_args = take_hook_args(remaining, "--on-event-arg");
    if (!on_event_args) {
        return {std::nullopt, usage_error(err, on_event_args.error(), kWatchUsage, "watch")};
    }
    watch_notify.args = on_event_args->values;
    watch_notify.args_given = on_event_args->given;
    for (AfterPullArguments* after : {&pull_after, &watch_after}) {
        after->args = on_change_args->values;
        after->args_given = on_change_args->given;
    }
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(remaining.rbegin(), remaining.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::Success& done) {
        // --help or --version: CLI11 prints them.
        return {std::nullopt, app.exit(done, out, err)};
    } catch (const CLI::ParseError& error) {
        // An option before the command (`qel-sync -C . pull`): CLI11 names
        // nothing; the message says where options go.
        if (const std::optional<std::string> problem = option_before_command(args)) {
            return {std::nullopt, usage_error(err, *problem, kToolUsage, "")};
        }
        for (const auto& [command, usage] :
             {std::pair{pull, kPullUsage}, std::pair{status, kStatusUsage},
              std::pair{watch, kWatchUsage}, std::pair{sync, kSyncUsage},
              std::pair{doctor, kDoctorUsage}}) {
            if (command->parsed()) {
                return {std::nullopt, usage_error(err, problem_text(error, *command), usage,
                                                  command->get_name().c_str())};
            }
        }
        for (const Steer& steer : steers) {
            if (steer.command->parsed()) {
                return {std::nullopt, usage_error(err, problem_text(error, *steer.command),
                                                  steer.usage, steer.command->get_name().c_str())};
            }
        }
        if (const auto usage = people.parsed_usage()) {
            return {std::nullopt, usage_error(err, problem_text(error, *usage->second),
                                              usage->first, usage->second->get_name().c_str())};
        }
        // CLI11 reads an unknown command as a missing one.
        const bool unknown_command = !args.empty() && !args.front().starts_with('-');
        return {std::nullopt,
                usage_error(err,
                            unknown_command ? "unknown command '" + shown_name(args.front()) + "'"
                                            : problem_text(error, app),
                            kToolUsage, "")};
    }

    std::optional<std::string> home;
    for (const auto& [command, text] :
         {std::pair{pull, &pull_home}, std::pair{status, &status_home},
          std::pair{watch, &watch_home}, std::pair{sync, &sync_home},
          std::pair{doctor, &doctor_home}}) {
        if (command->parsed() && command->get_option("--home")->count() > 0) {
            home = *text;
        }
    }
    for (const Steer& steer : steers) {
        if (steer.command->parsed()) {
            if (steer.command->get_option("--home")->count() > 0) {
                home = steer.home;
            }
            return {SteerOptions{steer.action, given_directory(*steer.command, steer.directory)},
                    kExitSuccess, home};
        }
    }
    if (auto chosen = people.options()) {
        if (on_change_args->given || on_event_args->given || !*chosen) {
            const auto usage = people.parsed_usage();
            const char* unexpected_arg =
                on_change_args->given ? "The following argument was not expected: --on-change-arg"
                                      : "The following argument was not expected: --on-event-arg";
            return {std::nullopt,
                    usage_error(err, *chosen ? std::string(unexpected_arg) : chosen->error(),
                                usage->first, usage->second->get_name().c_str())};
        }
        return {std::move(*chosen).value(), kExitSuccess, people.home()};
    }
    if (on_event_args->given && !watch->parsed()) {
        const char* name = pull->parsed() ? "pull" : status->parsed() ? "status" : "sync";
        const char* usage = pull->parsed()     ? kPullUsage
                            : status->parsed() ? kStatusUsage
                                               : kSyncUsage;
        return {std::nullopt,
                usage_error(err, "The following argument was not expected: --on-event-arg", usage,
                            name)};
    }
    if (pull->parsed()) {
        auto options = with_settings(pull_target(*pull, pull_directory, pull_branch), pull_settings,
                                     err, kPullUsage, "pull");
        if (!options) {
            return {std::nullopt, kExitUsage};
        }
        auto after = after_pull_options(*pull, pull_after);
        if (!after) {
            return {std::nullopt, usage_error(err, after.error(), kPullUsage, "pull")};
        }
        options->after = std::move(after).value();
        return {std::move(*options), kExitSuccess, home};
    }
    if (doctor->parsed()) {
        if (on_change_args->given) {
            return {std::nullopt,
                    usage_error(err, "The following argument was not expected: --on-change-arg",
                                kDoctorUsage, "doctor")};
        }
        DoctorOptions options;
        options.json = doctor_json;
        if (doctor->get_option("-C")->count() > 0) {
            options.directory = doctor_directory;
        }
        if (doctor->get_option("--max-file-size")->count() > 0) {
            options.max_file_size = parse_size(doctor_max_file_size);
            if (!options.max_file_size) {
                return {std::nullopt,
                        usage_error(err,
                                    "--max-file-size: '" + doctor_max_file_size +
                                        "' is no size; give a whole number of bytes, or one "
                                        "followed by K, M or G, as in 500K or 10M",
                                    kDoctorUsage, "doctor")};
            }
        }
        const std::optional<std::chrono::seconds> timeout = parse_duration(doctor_timeout);
        if (!timeout) {
            return {std::nullopt, usage_error(err, duration_problem("--timeout", doctor_timeout),
                                              kDoctorUsage, "doctor")};
        }
        options.timeout = *timeout;
        return {std::move(options), kExitSuccess, home};
    }
    if (on_change_args->given && (status->parsed() || sync->parsed())) {
        const bool on_status = status->parsed();
        return {std::nullopt,
                usage_error(err, "The following argument was not expected: --on-change-arg",
                            on_status ? kStatusUsage : kSyncUsage, on_status ? "status" : "sync")};
    }
    if (status->parsed()) {
        StatusOptions options{json, state_json, std::nullopt, status_all, std::nullopt};
        if (status->get_option("--forget")->count() > 0) {
            // It changes the list and shows nothing: no other option applies.
            if (json || state_json || status_all || status->get_option("-C")->count() > 0 ||
                status->get_option("--home")->count() > 0) {
                return {std::nullopt,
                        usage_error(err, "--forget takes no other option", kStatusUsage, "status")};
            }
            options.forget = status_forget;
        }
        if (status->get_option("-C")->count() > 0) {
            options.directory = status_directory;
        }
        return {options, kExitSuccess, home};
    }
    if (sync->parsed()) {
        auto choices = sync_choices(*sync, sync_texts);
        if (!choices) {
            return {std::nullopt, usage_error(err, choices.error(), kSyncUsage, "sync")};
        }
        PullSettingsText settings;
        settings.timeout = sync_timeout;
        auto target = with_settings(pull_target(*sync, sync_directory, sync_branch), settings, err,
                                    kSyncUsage, "sync");
        if (!target) {
            return {std::nullopt, kExitUsage};
        }
        return {SyncOptions{std::move(*target), *choices}, kExitSuccess, home};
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
                usage_error(err, duration_problem("--every", every_text), kWatchUsage, "watch")};
    }
    auto pulled = with_settings(pull_target(*watch, watch_directory, watch_branch), watch_settings,
                                err, kWatchUsage, "watch");
    if (!pulled) {
        return {std::nullopt, kExitUsage};
    }
    if (watch_push && pulled->restore_local_changes) {
        return {std::nullopt, usage_error(err,
                                          "--restore-local-changes does not go with --push: a sync "
                                          "commits local changes and stashes nothing",
                                          kWatchUsage, "watch")};
    }
    auto after = after_pull_options(*watch, watch_after);
    if (!after) {
        return {std::nullopt, usage_error(err, after.error(), kWatchUsage, "watch")};
    }
    pulled->after = std::move(after).value();
    const bool settle_given = watch->get_option("--settle")->count() > 0;
    if (!watch_push && (settle_given || no_file_events)) {
        return {std::nullopt, usage_error(err, "--settle and --no-file-events need --push",
                                          kWatchUsage, "watch")};
    }
    const std::optional<std::chrono::seconds> settle = parse_duration(settle_text);
    if (!settle) {
        return {std::nullopt,
                usage_error(err, duration_problem("--settle", settle_text), kWatchUsage, "watch")};
    }
    WatchOptions options{std::move(*pulled), *every, std::nullopt, watch_push, *watch_choices};
    options.settle = *settle;
    options.sync.settle = *settle;
    options.file_events = !no_file_events;
    auto notify = notify_options(*watch, watch_notify);
    if (!notify) {
        return {std::nullopt, usage_error(err, notify.error(), kWatchUsage, "watch")};
    }
    options.notify = std::move(notify).value();
    if (watch->get_option("--max-failures")->count() > 0) {
        options.max_failures = parse_count(max_failures_text);
        if (!options.max_failures) {
            return {std::nullopt, usage_error(err,
                                              "--max-failures: '" + max_failures_text +
                                                  "' is no count; give a whole number from 1",
                                              kWatchUsage, "watch")};
        }
    }
    return {std::move(options), kExitSuccess, home};
}

}  // namespace qel::cli
