#pragma once

// What each command was asked to do, as plain values: the command line's
// parsers fill them in (command_line.hpp, service_command_line.hpp) and the
// commands run on them, so that no command needs the parser to read its
// options.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qel::cli {

struct ServiceOptions {
    enum class Action { Add, List, Remove };
    Action action = Action::List;
    std::optional<std::string> directory;    // -C; the current directory when absent
    bool pull_only = false;                  // --pull-only: `watch` without --push
    std::vector<std::string> watch_options;  // the rest, for `watch`, in their order
};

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
    // --timeout: the time limit of each git command.
    std::chrono::seconds timeout = std::chrono::seconds(30);
    // --restore-local-changes: put what the pull stashed back after a success.
    bool restore_local_changes = false;
    AfterPullOptions after;
};

struct StatusOptions {
    bool json = false;
    bool state_json = false;               // the working copy's state, not the record
    std::optional<std::string> directory;  // -C: the working copy asked about
    bool all = false;                      // every listed working copy, one line each
    std::optional<std::string> forget;     // --forget: the working copy to take off the list
};

// What a two-way sync takes beyond its target (`sync`, `watch --push`).
struct SyncChoices {
    std::optional<std::string> message;          // --message; the library's default when absent
    std::optional<std::uint64_t> max_file_size;  // --max-file-size, in bytes; no limit when absent
    // A file modified this recently waits for a later sync (it may be half
    // written): watch --push's --settle. Zero for a one-off sync, which a
    // person or a script starts right after saving and means to include it.
    std::chrono::milliseconds settle{0};
};

struct SyncOptions {
    PullOptions target;
    SyncChoices choices;
};

// What a watch tells a person, and the script hook for the same events
// (notify_events.hpp).
struct NotifyOptions {
    // --notify / --no-notify; absent: on when a session bus answers
    // (desktop_notify.hpp), silently off otherwise.
    std::optional<bool> desktop;
    // --notify-pending-after: how long local changes may wait unpushed.
    std::chrono::seconds pending_after = std::chrono::hours(1);
    std::vector<std::string> on_event;  // the program and its arguments; empty: none
    std::chrono::milliseconds on_event_timeout = std::chrono::seconds(60);
};

struct WatchOptions {
    PullOptions pull;
    std::chrono::seconds every = std::chrono::minutes(5);
    // --max-failures: stop with exit code 1 after this many failed pulls (or
    // syncs) in a row; nothing stops it when absent.
    std::optional<unsigned> max_failures;
    // --push: a two-way sync each round instead of a pull.
    bool push = false;
    SyncChoices sync;
    // --push: the quiet time after the last local change before a sync.
    std::chrono::seconds settle = std::chrono::seconds(2);
    // --push: sync on file events (false: --no-file-events, a sync each
    // period as without them).
    bool file_events = true;
    NotifyOptions notify{};
};

// Steering the watch of a home: `sync-now`, `pause`, `resume`.
enum class SteerAction { SyncNow, Pause, Resume };
struct SteerOptions {
    SteerAction action = SteerAction::SyncNow;
    std::optional<std::string> directory;  // -C, as for StatusOptions
};

// `doctor`: is the working copy set up for pull, sync and a watch service?
struct DoctorOptions {
    std::optional<std::string> directory;        // -C; the current directory when absent
    std::optional<std::uint64_t> max_file_size;  // --max-file-size as watch --push gets it
    // --timeout: how long the remote and the signing test may take.
    std::chrono::seconds timeout = std::chrono::seconds(10);
    bool json = false;
};

// Conflicts and history (people_commands.hpp parses them).
struct ConflictsOptions {
    std::optional<std::string> directory;  // -C; the current directory when absent
    bool json = false;
};

struct ResolveOptions {
    std::optional<std::string> directory;
    std::string file;
    enum class Keep { Editor, File, Copy, Both };
    Keep keep = Keep::Editor;  // no --keep: the editor's three-way merge
    bool undo = false;
    bool sync = true;  // false: --no-sync
    std::chrono::seconds timeout = std::chrono::seconds(30);
};

struct HistoryOptions {
    std::optional<std::string> directory;
    std::string file;  // empty with --deleted
    bool deleted = false;
    std::string since = "30 days ago";
    bool json = false;
};

struct RestoreOptions {
    std::optional<std::string> directory;
    std::string file;
    std::optional<std::string> at;
    std::optional<std::size_t> version;
    std::optional<std::string> to;
    bool sync = true;
    std::chrono::seconds timeout = std::chrono::seconds(30);
};

using Command = std::variant<PullOptions, StatusOptions, WatchOptions, SyncOptions, SteerOptions,
                             ConflictsOptions, ResolveOptions, HistoryOptions, RestoreOptions,
                             DoctorOptions, ServiceOptions>;

}  // namespace qel::cli
