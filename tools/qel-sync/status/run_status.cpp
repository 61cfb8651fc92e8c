#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

#include <qel_sync/sync/sync_branch.hpp>
#include <qel_sync/sync/working_copy_state.hpp>
#include <qel_sync/tamber/home_dir.hpp>
#include <qel_sync/tamber/settings_store.hpp>

#include "command_line/arguments.hpp"
#include "command_line/commands.hpp"
#include "output/conflict_words.hpp"
#include "output/error_text.hpp"
#include "command_line/exit_codes.hpp"
#include "rounds/home_check.hpp"
#include "rounds/process_environment.hpp"
#include "rounds/settings_file.hpp"
#include "output/shown_text.hpp"
#include "status/status_conflicts.hpp"
#include "status/status_overview.hpp"
#include "status/status_state_json.hpp"
#include "output/time_text.hpp"
#include "watch/watch_presence.hpp"
#include "watch/working_copy_claim.hpp"
#include "status/working_copy_list.hpp"
#include "status/working_copy_note.hpp"

namespace qel::cli {

namespace {

constexpr const char* kRed = "\x1b[31m";
constexpr const char* kGreen = "\x1b[32m";
constexpr const char* kYellow = "\x1b[33m";
constexpr const char* kReset = "\x1b[0m";

// Where the values of the status lines start.
constexpr std::size_t kLabelWidth = 22;

class Painter {
  public:
    explicit Painter(bool colour) : colour_(colour) {}
    std::string operator()(const std::string& text, const char* colour) const {
        return colour_ && colour != nullptr ? colour + text + kReset : text;
    }

  private:
    bool colour_;
};

const char* state_colour(SyncState state) {
    switch (state) {
        case SyncState::Failing:
            return kRed;
        case SyncState::Enabled:
            return kGreen;
        default:
            return nullptr;
    }
}

// A stored time with its distance from now; text that is no timestamp of
// ours is shown as it is.
std::string when(const std::string& stored, std::chrono::sys_seconds now) {
    const std::string shown = printable(stored);
    const std::optional<std::chrono::sys_seconds> parsed = parse_timestamp(stored);
    return parsed ? shown + " (" + relative_time(*parsed, now) + ")" : shown;
}

// Continuation lines of a multi-line reason line up under its first line.
std::string indented(const std::string& text, std::size_t width) {
    std::string out;
    for (const char c : text) {
        out += c;
        if (c == '\n') {
            out.append(width, ' ');
        }
    }
    return out;
}

// The text the store writes for the default record: what a pull would
// start from when the file holds no record yet.
constexpr std::string_view kDefaultRecordText =
    "{\n"
    "  \"state\": \"unset\",\n"
    "  \"remote_url\": null,\n"
    "  \"last_prompted_ts\": null,\n"
    "  \"remind_after_ts\": null,\n"
    "  \"acked_ts\": null,\n"
    "  \"consecutive_failures\": 0,\n"
    "  \"recovered_aborts\": 0,\n"
    "  \"last_failure_ts\": null,\n"
    "  \"last_failure_reason\": null,\n"
    "  \"next_retry_after_ts\": null\n"
    "}";

// What the load keeps quiet about, in a sentence; nothing when all is well.
std::optional<std::string> file_note(const SettingsFile& file, const std::filesystem::path& path) {
    const std::string backup = newest_backup(path).filename().string();
    const std::string kept =
        backup.empty() ? std::string()
                       : "; an earlier file that held no JSON was kept as " + shown_name(backup);
    switch (file.kind) {
        case SettingsFile::Kind::Unreadable:
            return "the settings file cannot be read (" + file.problem +
                   "); shown is the default record, and no pull can record anything until it "
                   "can be read" +
                   kept;
        case SettingsFile::Kind::NotAnObject:
            return "the settings file holds no JSON object; shown is the default record, and "
                   "the next pull keeps the file as settings.json.corrupt-<time> before "
                   "replacing it" +
                   kept;
        case SettingsFile::Kind::InvalidRecord:
            return "the record in the settings file is invalid (" + shown_name(file.problem) +
                   "); shown is the default record, and the next pull replaces it" + kept;
        default:
            return kept.empty() ? std::nullopt : std::optional<std::string>(kept.substr(2));
    }
}

// The watch that runs the working copy (its lock in the git directory), or
// else the home's (a watch of an earlier version, or one whose working copy
// has no git directory on disk).
std::optional<std::uint32_t> watch_running(const std::filesystem::path& working_copy,
                                           const std::filesystem::path& home) {
    if (const std::optional<std::uint32_t> pid = watch_of_working_copy(working_copy)) {
        return pid;
    }
    return running_watch(home);
}

std::string open_conflict_words(const ShownConflict& conflict) {
    if (conflict.kind) {
        return conflict_words(SyncConflict{conflict.path, conflict.copy, *conflict.kind});
    }
    return "'" + shown_name(conflict.path) + "' (a conflict copy from another sync in '" +
           shown_name(conflict.copy) + "')";
}

std::string_view left_out_words(SyncLeftOut::Why why) {
    switch (why) {
        case SyncLeftOut::Why::OwnRepository:
            return "a repository of its own";
        case SyncLeftOut::Why::TooLarge:
            return "over the size limit";
        case SyncLeftOut::Why::BeingWritten:
            return "still being written";
        default:
            return "git cannot read it";
    }
}

std::string attempt_words(const WorkingCopyAttempt& attempt, std::chrono::sys_seconds now) {
    std::string text = when(attempt.time, now) + ", " + printable(attempt.command) + " " +
                       std::string(attempt_outcome_name(attempt.outcome));
    if (attempt.failure_kind) {
        text +=
            *attempt.failure_kind == SyncFailureKind::Network ? " (network)" : " (needs a person)";
    }
    return text;
}

// What the working copy's own state says: the watch, the last success and
// attempt, the next check, the open conflicts and the files waiting.
template <typename Label>
void print_working_copy(const std::filesystem::path& working_copy,
                        const std::filesystem::path& home,
                        const std::optional<std::string>& recorded_reason,
                        std::chrono::sys_seconds now, const Label& label, const Painter& paint) {
    const WorkingCopyState state = read_working_copy_state(working_copy);
    const std::optional<std::uint32_t> pid = watch_running(working_copy, home);
    const bool paused = watch_paused(home);
    label("watch process") << (pid ? "running (pid " + std::to_string(*pid) + ")"
                                   : std::string("not running"))
                           << '\n';
    // Only while paused: the pause is the home's, not the record's.
    if (paused) {
        label("watch") << paint("paused", kYellow) << " (`qel-sync resume` to sync again)" << '\n';
    }
    label("last successful sync")
        << (state.last_success
                ? when(state.last_success->time, now) + ", " +
                      printable(state.last_success->command) +
                      (state.last_success->commit.empty()
                           ? std::string()
                           : " at " + printable(state.last_success->commit.substr(0, 12)))
                : std::string("none"))
        << '\n';
    if (state.last_attempt) {
        const bool bad = state.last_attempt->outcome != WorkingCopyAttempt::Outcome::Ok;
        label("last attempt") << paint(attempt_words(*state.last_attempt, now),
                                       bad ? kYellow : nullptr)
                              << '\n';
        // The record's reason says it already when the attempt was its failure.
        if (!state.last_attempt->reason.empty() &&
            state.last_attempt->reason != recorded_reason.value_or("")) {
            label("last attempt reason")
                << indented(printable(state.last_attempt->reason), kLabelWidth) << '\n';
        }
    } else {
        label("last attempt") << "none" << '\n';
    }
    label("next check") << (pid && !paused && state.next_check ? when(*state.next_check, now)
                                                               : std::string("none"))
                        << '\n';
    // Open while the copy is there: a conflict is no failure, but someone
    // should look at the copy.
    for (const ShownConflict& conflict : conflicts_to_show(working_copy, state)) {
        label("conflict") << paint(open_conflict_words(conflict), kYellow) << '\n';
    }
    for (const SyncLeftOut& file : state.left_out) {
        label("file waiting") << shown_name(file.path) << " (" << left_out_words(file.why) << ")"
                              << '\n';
    }
}

// When a running watch tries again after a failure the record sets no retry
// time for (a remote that said the repository does not exist): its next
// check; nothing when no watch runs it, or it is paused.
std::optional<std::string> watch_retry(const SyncSettings& record,
                                       const std::optional<std::string>& working_copy,
                                       const std::filesystem::path& home) {
    if (record.next_retry_after_ts || !record.last_failure_reason || !working_copy) {
        return std::nullopt;
    }
    const std::filesystem::path path = path_from_argument(*working_copy);
    if (!watch_running(path, home) || watch_paused(home)) {
        return std::nullopt;
    }
    return read_working_copy_state(path).next_check;
}

void print_record(const SyncSettings& record, const SettingsFile& file,
                  const std::filesystem::path& home, const std::optional<std::string>& working_copy,
                  std::ostream& out, bool colour) {
    const Painter paint(colour);
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const auto label = [&](const char* name) -> std::ostream& {
        const std::string text = std::string(name) + ":";
        return out << text << std::string(kLabelWidth - text.size(), ' ');
    };

    const std::filesystem::path path = settings_path_in(home);
    label("record") << shown_name(path_as_text(path)) << '\n';
    label("working copy") << (working_copy ? shown_name(*working_copy) : "unknown") << '\n';
    label("state") << paint(std::string(to_json_string(record.state)), state_colour(record.state))
                   << '\n';
    label("consecutive failures") << record.consecutive_failures << '\n';
    label("last failure") << (record.last_failure_ts ? when(*record.last_failure_ts, now) : "none")
                          << '\n';
    if (record.last_failure_reason) {
        label("last failure reason")
            << paint(indented(printable(*record.last_failure_reason), kLabelWidth), kRed) << '\n';
    }
    if (record.next_retry_after_ts) {
        const auto retry = parse_timestamp(*record.next_retry_after_ts);
        const bool ahead = retry && *retry > now;
        label("next retry") << paint(when(*record.next_retry_after_ts, now),
                                     ahead ? kYellow : nullptr)
                            << '\n';
    } else if (const std::optional<std::string> retry = watch_retry(record, working_copy, home)) {
        label("next retry") << paint(when(*retry, now), kYellow)
                            << ", the watch's next try (the record holds no retry time)" << '\n';
    } else {
        label("next retry") << "none" << '\n';
    }
    label("recovered aborts") << record.recovered_aborts << '\n';
    if (working_copy) {
        print_working_copy(path_from_argument(*working_copy), home, record.last_failure_reason, now,
                           label, paint);
    } else if (watch_paused(home)) {
        // The pause is the home's, not the record's.
        label("watch") << paint("paused", kYellow) << " (`qel-sync resume` to sync again)" << '\n';
    }
    if (const std::optional<std::string> note = file_note(file, path)) {
        label("note") << paint(printable(*note), kYellow) << '\n';
    }
}

// Which working copy status is about and which home holds its record:
// --home or QEL_HOME when given; else the home the list of watched working
// copies names for -C (or the current directory); else the default home.
// The working copy is -C's, or the current directory when the list knows
// it; else (nothing) the one the home's last pull noted.
struct StatusPlace {
    std::optional<std::string> home;
    std::optional<std::string> working_copy;
};

StatusPlace status_place(const StatusOptions& options,
                         const std::optional<std::string>& chosen_home) {
    StatusPlace place{chosen_home, std::nullopt};
    std::error_code error;
    if (options.directory) {
        place.working_copy =
            path_as_text(std::filesystem::absolute(path_from_argument(*options.directory), error));
    }
    if (chosen_home || environment_value("QEL_HOME")) {
        return place;
    }
    if (const std::optional<std::filesystem::path> listed = watched_home(options.directory)) {
        place.home = path_as_text(*listed);
        const std::filesystem::path asked = options.directory
                                                ? path_from_argument(*options.directory)
                                                : std::filesystem::current_path(error);
        place.working_copy = path_as_text(std::filesystem::absolute(asked, error));
    }
    return place;
}

// --all, or nothing that names one working copy or one home, asked from
// outside any working copy: a person at a terminal or a status bar wants
// them all.
bool shows_every_working_copy(const StatusOptions& options,
                              const std::optional<std::string>& chosen_home) {
    if (options.all) {
        return true;
    }
    if (options.directory || options.state_json || chosen_home || environment_value("QEL_HOME")) {
        return false;
    }
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    return !error && !working_copy_git_dir(here);
}

}  // namespace

int run_status(const StatusOptions& options, const std::optional<std::string>& chosen_home,
               std::ostream& out, std::ostream& err, bool colour) {
    if (options.forget) {
        return forget_working_copy(*options.forget, err);
    }
    if (shows_every_working_copy(options, chosen_home)) {
        return print_status_overview(options.json, out, err, colour);
    }
    const StatusPlace place = status_place(options, chosen_home);
    const auto home = usable_home_dir(place.home);
    if (!home) {
        err << printable(home.error()) << '\n' << std::flush;
        return kExitFailure;
    }
    // Read, never written: status changes nothing, not even a damaged file.
    const SettingsFile file = read_settings_file(settings_path_in(*home));
    if (options.json) {
        switch (file.kind) {
            case SettingsFile::Kind::Missing:
            case SettingsFile::Kind::NoSyncMember:
                out << kDefaultRecordText << '\n' << std::flush;
                return kExitSuccess;
            case SettingsFile::Kind::Unreadable:
                err << "qel-sync: the settings file cannot be read: " << printable(file.problem)
                    << '\n'
                    << std::flush;
                return kExitFailure;
            case SettingsFile::Kind::NotAnObject:
                err << "qel-sync: the settings file holds no JSON object\n" << std::flush;
                return kExitFailure;
            default:
                // The member's own bytes, whatever the store makes of them.
                out << file.sync_text << '\n' << std::flush;
                return kExitSuccess;
        }
    }
    const std::optional<std::string> working_copy =
        place.working_copy ? place.working_copy : remembered_working_copy(*home);
    if (options.state_json) {
        out << working_copy_state_json(working_copy, *home) << '\n' << std::flush;
        return kExitSuccess;
    }
    print_record(load_sync_settings_in(*home), file, *home, working_copy, out, colour);
    out << std::flush;
    return kExitSuccess;
}

}  // namespace qel::cli
