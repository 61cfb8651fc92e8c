#pragma once

// What a person needs to know about one working copy, kept beside it: the
// last successful pull or sync, the last attempt and how it ended, the next
// check a watch plans, the conflicts this machine's syncs settled, the files
// the last sync left out, and which watch runs it. The sync record
// (settings_store.hpp) stays as it is: it is one home's failures and retry
// times, in a form of its own; this is the working copy's.
//
// Where: "qel-sync-state.json" in the working copy's own git directory
// (git_dir.hpp's sense: linked worktrees each have one), a JSON object:
//
//   {
//     "last_success": {"time": "<RFC 3339 UTC>", "command": "sync", "commit": "<id>"},
//     "last_attempt": {"time": "...", "command": "pull", "outcome": "failed",
//                      "failure_kind": "network", "reason": "<words>"},
//     "failing_since": "<RFC 3339 UTC>",
//     "next_check": "<RFC 3339 UTC>",
//     "conflicts": [{"path": "a.md", "copy": "a.conflict-h-<stamp>.md",
//                    "kind": "edited-on-both-sides"}],
//     "left_out": [{"path": "big.bin", "why": "too-large"}],
//     "watch": {"pid": 4242, "home": "<UTF-8 path>"}
//   }
//
// "outcome" is "ok", "failed" or "refused"; "failure_kind" (failed only) is
// "network" or "needs-person"; "why" is "own-repository", "too-large",
// "being-written" or "cannot-add". "failing_since" is the time of the first
// of the attempts in a row that failed or were refused, up to the last one;
// missing once an attempt succeeds. Every member may be missing.
//
// Who writes: pull_branch with options and sync_branch, in their Record
// step under the pull lock, note every attempt but a busy pull lock and a
// refusal that came before the git directory was known (the attempt, and
// on success the success; a sync also its conflicts and left-out files).
// The two-argument pull_branch writes nothing here: it keeps its specified
// behaviour. A watch notes itself and its next check (note_watch,
// note_next_check). Each update reads, changes and replaces the file under
// a lock of its own ("qel-sync-state.lock" beside it, waited for a second
// at most), through a temporary file and a rename, so that a reader sees the
// old file or the new one.
//
// Failures: none. A file that is missing, unreadable or no JSON object reads
// as the empty state, a member of the wrong type as missing; the next update
// writes a whole file again. An update that cannot take the lock or write
// the file is dropped (the state only informs a person; no pull or sync
// fails for it). Nothing is thrown.
//
// Conflicts: each sync adds its new ones; a recorded one is kept while its
// copy file is there (a conflict that needed no copy until the next
// successful sync). The open conflicts a person sees, other machines'
// copies included, are conflicts.hpp's open_conflicts, which takes the
// kind of each copy from here.
//
// Threads: any; updates of one working copy exclude each other through the
// lock, across processes too.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/sync/failure_kind.hpp>
#include <qel_sync/sync/sync_branch.hpp>

namespace qel {

struct WorkingCopySuccess {
    std::string time;     // RFC 3339 UTC
    std::string command;  // "pull" or "sync"
    std::string commit;   // HEAD afterwards, full id; empty when unknown
    bool operator==(const WorkingCopySuccess&) const = default;
};

struct WorkingCopyAttempt {
    enum class Outcome { Ok, Failed, Refused };
    std::string time;  // RFC 3339 UTC
    std::string command;
    Outcome outcome = Outcome::Ok;
    std::optional<SyncFailureKind> failure_kind;  // Failed only
    std::string reason;                           // Failed and Refused: the error in words
    bool operator==(const WorkingCopyAttempt&) const = default;
};

struct WorkingCopyWatch {
    std::uint32_t pid = 0;
    std::string home;  // UTF-8
    bool operator==(const WorkingCopyWatch&) const = default;
};

struct WorkingCopyState {
    std::optional<WorkingCopySuccess> last_success;
    std::optional<WorkingCopyAttempt> last_attempt;
    // The first of the failed (or refused) attempts since the last success:
    // how long nothing got through, which the last attempt alone cannot say.
    std::optional<std::string> failing_since;  // RFC 3339 UTC
    std::optional<std::string> next_check;     // RFC 3339 UTC, as the watch wrote it
    std::vector<SyncConflict> conflicts;       // settled by this machine's syncs
    std::vector<SyncLeftOut> left_out;         // by the last sync
    // The watch that noted itself last; whether it still runs is for the
    // caller to tell (a lock it holds).
    std::optional<WorkingCopyWatch> watch;
    bool operator==(const WorkingCopyState&) const = default;
};

// "ok", "failed", "refused"; "own-repository", "too-large", "being-written",
// "cannot-add".
std::string_view attempt_outcome_name(WorkingCopyAttempt::Outcome outcome);
std::string_view left_out_why_name(SyncLeftOut::Why why);

// The git directory of the working copy at `worktree` (or of a folder in
// it), found on disk without git; nothing for no working copy.
std::optional<std::filesystem::path> working_copy_git_dir(const std::filesystem::path& worktree);

// The state as stored, lenient as described above; conflicts whose copy is
// gone are still listed here (conflicts.hpp's open_conflicts leaves them
// out).
WorkingCopyState read_working_copy_state(const std::filesystem::path& worktree);

// Reads, applies `change`, writes; false when the update was dropped.
bool update_working_copy_state(const std::filesystem::path& worktree,
                               const std::function<void(WorkingCopyState&)>& change);

// A watch's notes: the time of its next check; itself (nothing: it ended).
void note_next_check(const std::filesystem::path& worktree, const std::string& time);
void note_watch(const std::filesystem::path& worktree,
                const std::optional<WorkingCopyWatch>& watch);

}  // namespace qel
