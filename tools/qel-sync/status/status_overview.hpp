#pragma once

// `status --all`: every working copy of the per-user list
// (working_copy_list.hpp), one line each, for a person, a status bar or a
// script:
//
//   /home/me/notes  in step            last sync 2 min ago  next check in 3 min
//   /home/me/work   2 changes waiting  last sync 1 h ago    next check in 40 s
//   /home/me/old    missing: no working copy there any more
//
// With --json, one object and nothing else on standard output:
//
//   {"needs_person": true,
//    "working_copies": [{"working_copy": "<dir>", "home": "<dir>",
//      "condition": "in-step" | "changes-waiting" | "conflicts" | "failing"
//                   | "paused" | "not-synced-yet" | "missing" | "unknown",
//      "needs_person": false, "changes_waiting": 0 | null,
//      "open_conflicts": 0, "failing_since": "<time>" | null,
//      "paused": false, "watch": {"running": true, "pid": 4242} | {"running": false},
//      "last_success": "<time>" | null, "next_check": "<time>" | null,
//      "problem": "<git's words>" | null}]}
//
// Returns the exit code: 1 when one of them needs a person
// (working_copy_summary.hpp's needs_person), else 0. When one is missing,
// standard error says how to take it off the list (not with --json: a
// script reads the JSON, a person the words).
//
// `status --forget <dir>`: takes the entry off the list; 1 when none was
// listed or the list cannot be rewritten.

#include <ostream>
#include <string>

namespace qel::cli {

int print_status_overview(bool json, std::ostream& out, std::ostream& err, bool colour);

int forget_working_copy(const std::string& directory, std::ostream& err);

}  // namespace qel::cli
