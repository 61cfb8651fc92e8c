#include "command_line/people_commands.hpp"

#include <algorithm>

#include "command_line/commands.hpp"
#include "command_line/duration.hpp"

namespace qel::cli {

namespace {

constexpr const char* kVersionText = "qel-sync " QEL_SYNC_VERSION;

constexpr const char* kConflictsUsage = "usage: qel-sync conflicts [-C <dir>] [--json]";
constexpr const char* kResolveUsage =
    "usage: qel-sync resolve <file> [--keep file|copy|both] [--undo] [-C <dir>] [--no-sync] "
    "[--timeout <duration>] [--home <dir>]";
constexpr const char* kHistoryUsage =
    "usage: qel-sync history <file> [-C <dir>] [--json] | history --deleted [--since <when>]";
constexpr const char* kRestoreUsage =
    "usage: qel-sync restore <file> [--at <when> | --version <n>] [--to <path>] [-C <dir>] "
    "[--no-sync] [--timeout <duration>] [--home <dir>]";

constexpr const char* kExitCodes =
    "Exit codes:\n"
    "  0  success\n"
    "  1  it could not be done (the message says why), or the sync after it failed\n"
    "  2  usage error: the command line was not understood, nothing was done";

void add_directory(CLI::App& command, std::string& directory) {
    command.add_option("-C", directory, "Working copy (default: the current directory)")
        ->type_name("<dir>");
}

void add_home(CLI::App& command, std::string& home) {
    command
        .add_option("--home", home,
                    "Home directory of the record, for the sync at the end (default: QEL_HOME, "
                    "else the per-user directory)")
        ->type_name("<dir>");
}

std::optional<std::string> given(const CLI::App& command, const char* option,
                                 const std::string& text) {
    if (command.get_option(option)->count() == 0) {
        return std::nullopt;
    }
    return text;
}

}  // namespace

std::filesystem::path working_directory(const std::optional<std::string>& directory) {
    const std::string text = directory.value_or(".");
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

int sync_after(const std::optional<std::string>& directory, std::chrono::seconds timeout,
               const std::optional<std::string>& home, std::ostream& out, std::ostream& err) {
    SyncOptions sync;
    sync.target.directory = directory;
    sync.target.timeout = timeout;
    return run_sync(sync, home, out, err);
}

PeopleCommands::PeopleCommands(CLI::App& app) {
    conflicts_ = app.add_subcommand(
        "conflicts",
        "List the open conflicts of <dir>: each file whose conflict copy is still there, "
        "the machine whose side the copy holds, and since when.");
    add_directory(*conflicts_, directory_[0]);
    conflicts_->add_flag("--json", json_[0], "Print one JSON object");
    conflicts_->footer(
        "A conflict is open while its copy (<name>.conflict-<host>-<time>.<ext>) is in the "
        "working copy, on every machine, however many syncs later; `qel-sync resolve <file>` "
        "settles one.\n\nExit codes:\n"
        "  0  no open conflict\n"
        "  1  open conflicts are listed, or they could not be looked for (the message says why)\n"
        "  2  usage error: the command line was not understood, nothing was done");

    resolve_ = app.add_subcommand(
        "resolve",
        "Settle the conflict of <file>: keep the file (origin's side), the copy (this machine's "
        "side) or both sides' lines, or merge them in your editor; the copy is removed and a "
        "sync commits the result.");
    add_directory(*resolve_, directory_[1]);
    resolve_->add_option("file", resolve_file_, "The file, or its conflict copy")
        ->type_name("<file>")
        ->required();
    resolve_
        ->add_option("--keep", keep_,
                     "file: the file as it is; copy: the copy's content in the file; both: both "
                     "sides' lines, the file's first (text files only). Without --keep, git's "
                     "merge tool (merge.tool) when one is set, else $VISUAL or $EDITOR, opens "
                     "the file with conflict markers; remove them all and save")
        ->type_name("file|copy|both");
    resolve_->add_flag("--undo", undo_,
                       "Put the file and the copy back as they were before the last resolve of "
                       "<file>");
    resolve_->add_flag("--no-sync", no_sync_[0],
                       "Leave the result for the next sync (or the watch) to commit");
    resolve_
        ->add_option("--timeout", timeout_[0],
                     "Time limit of each git command: 30s, 5m, 1h (default: 30s)")
        ->type_name("<duration>");
    add_home(*resolve_, home_[1]);
    resolve_->footer(std::string("The file and the copy as they were are kept in the git "
                                 "folder for --undo. Nothing is committed but by the sync, and "
                                 "history is never rewritten.\n\n") +
                     kExitCodes);

    history_ = app.add_subcommand(
        "history",
        "List the versions of <file> the syncs committed, newest first: when, from which "
        "machine, the size and the lines added and removed; or, with --deleted, the files "
        "deleted lately.");
    add_directory(*history_, directory_[2]);
    history_->add_option("file", history_file_, "The file (it may be deleted)")
        ->type_name("<file>");
    history_->add_flag("--deleted", deleted_, "List the files deleted since --since");
    history_
        ->add_option("--since", since_,
                     "With --deleted: from when, in git's words (\"30 days ago\", \"2026-12-01\") "
                     "(default: 30 days ago)")
        ->type_name("<when>");
    history_->add_flag("--json", json_[1], "Print one JSON object");
    history_->footer(std::string("`qel-sync restore <file> --version <n>` puts the n-th version "
                                 "back.\n\n") +
                     kExitCodes);

    restore_ = app.add_subcommand(
        "restore",
        "Put an earlier version of <file> back, a deleted file too, as a new change that a sync "
        "commits; history is never rewritten.");
    add_directory(*restore_, directory_[3]);
    restore_->add_option("file", restore_file_, "The file (it may be deleted)")
        ->type_name("<file>")
        ->required();
    restore_
        ->add_option("--at", at_,
                     "The version of that time: \"2026-12-16 09:30\", "
                     "\"2026-12-16T09:30:00+01:00\", \"2 hours ago\", \"yesterday\"")
        ->type_name("<when>");
    restore_->add_option("--version", version_, "The n-th version `qel-sync history <file>` lists")
        ->type_name("<n>");
    restore_->add_option("--to", to_, "Write it to <path> instead, and leave the file")
        ->type_name("<path>");
    restore_->add_flag("--no-sync", no_sync_[1],
                       "Leave the result for the next sync (or the watch) to commit");
    restore_
        ->add_option("--timeout", timeout_[1],
                     "Time limit of each git command: 30s, 5m, 1h (default: 30s)")
        ->type_name("<duration>");
    add_home(*restore_, home_[3]);
    restore_->footer(std::string("Without --at or --version: the newest version with content "
                                 "(a deleted file's last one).\n\n") +
                     kExitCodes);
    // restore's --version is the version to put back.
    for (CLI::App* command : {conflicts_, resolve_, history_}) {
        command->set_version_flag("--version", kVersionText);
    }
}

std::optional<std::pair<const char*, const CLI::App*>> PeopleCommands::parsed_usage() const {
    if (conflicts_->parsed()) {
        return std::pair{kConflictsUsage, conflicts_};
    }
    if (resolve_->parsed()) {
        return std::pair{kResolveUsage, resolve_};
    }
    if (history_->parsed()) {
        return std::pair{kHistoryUsage, history_};
    }
    if (restore_->parsed()) {
        return std::pair{kRestoreUsage, restore_};
    }
    return std::nullopt;
}

std::optional<std::string> PeopleCommands::home() const {
    if (resolve_->parsed()) {
        return given(*resolve_, "--home", home_[1]);
    }
    if (restore_->parsed()) {
        return given(*restore_, "--home", home_[3]);
    }
    return std::nullopt;
}

std::optional<Result<Command, std::string>> PeopleCommands::options() const {
    using Answer = Result<Command, std::string>;
    if (conflicts_->parsed()) {
        return Answer(Command(ConflictsOptions{given(*conflicts_, "-C", directory_[0]), json_[0]}));
    }
    if (resolve_->parsed()) {
        ResolveOptions options;
        options.directory = given(*resolve_, "-C", directory_[1]);
        options.file = resolve_file_;
        options.undo = undo_;
        options.sync = !no_sync_[0];
        const bool keep_given = resolve_->get_option("--keep")->count() > 0;
        if (undo_ && keep_given) {
            return Answer(unexpected(std::string("--undo and --keep do not go together")));
        }
        if (keep_given && keep_ != "file" && keep_ != "copy" && keep_ != "both") {
            return Answer(unexpected("--keep: '" + keep_ + "' is none of file, copy, both"));
        }
        if (keep_given) {
            options.keep = keep_ == "file"   ? ResolveOptions::Keep::File
                           : keep_ == "copy" ? ResolveOptions::Keep::Copy
                                             : ResolveOptions::Keep::Both;
        }
        const std::optional<std::chrono::seconds> timeout = parse_duration(timeout_[0]);
        if (!timeout) {
            return Answer(unexpected("--timeout: '" + timeout_[0] +
                                     "' is no duration; give a whole number above 0 and s, m or "
                                     "h, as in 30s, 5m, 1h"));
        }
        options.timeout = *timeout;
        return Answer(Command(std::move(options)));
    }
    if (history_->parsed()) {
        HistoryOptions options;
        options.directory = given(*history_, "-C", directory_[2]);
        options.file = history_file_;
        options.deleted = deleted_;
        options.since = since_;
        options.json = json_[1];
        const bool file_given = history_->get_option("file")->count() > 0;
        if (deleted_ == file_given) {
            return Answer(unexpected(
                std::string(deleted_ ? "--deleted lists every deleted file: give no <file> with it"
                                     : "name a file, or give --deleted to list the deleted ones")));
        }
        if (!deleted_ && history_->get_option("--since")->count() > 0) {
            return Answer(unexpected(std::string("--since needs --deleted")));
        }
        return Answer(Command(std::move(options)));
    }
    if (restore_->parsed()) {
        RestoreOptions options;
        options.directory = given(*restore_, "-C", directory_[3]);
        options.file = restore_file_;
        options.at = given(*restore_, "--at", at_);
        options.to = given(*restore_, "--to", to_);
        options.sync = !no_sync_[1];
        if (restore_->get_option("--version")->count() > 0) {
            if (options.at) {
                return Answer(unexpected(std::string("--at and --version do not go together")));
            }
            if (version_.empty() || version_.size() > 9 ||
                !std::all_of(version_.begin(), version_.end(),
                             [](char c) { return c >= '0' && c <= '9'; }) ||
                std::stoul(version_) == 0) {
                return Answer(unexpected("--version: '" + version_ +
                                         "' is no version number; give the number `qel-sync "
                                         "history` shows, from 1"));
            }
            options.version = std::stoul(version_);
        }
        const std::optional<std::chrono::seconds> timeout = parse_duration(timeout_[1]);
        if (!timeout) {
            return Answer(unexpected("--timeout: '" + timeout_[1] +
                                     "' is no duration; give a whole number above 0 and s, m or "
                                     "h, as in 30s, 5m, 1h"));
        }
        options.timeout = *timeout;
        return Answer(Command(std::move(options)));
    }
    return std::nullopt;
}

}  // namespace qel::cli
