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
// (working_copy_summary.hpp's needs_person), else 0.

#include <ostream>

namespace qel::cli {

int print_status_overview(bool json, std::ostream& out, bool colour);

}  // namespace qel::cli
