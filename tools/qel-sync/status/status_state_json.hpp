#pragma once

// `status --state-json`: the working copy's state (working_copy_state.hpp)
// and what the tool knows beside it, as one JSON object, so that `--json`
// can stay the record's own bytes:
//
//   {"working_copy": "<dir>" | null, "home": "<dir>",
//    "watch": {"running": true, "pid": 4242} | {"running": false},
//    "paused": false,
//    "last_success": {"time", "command", "commit"} | null,
//    "last_attempt": {"time", "command", "outcome", "failure_kind",
//                     "reason"} | null,
//    "next_check": "<time>" | null,
//    "open_conflicts": [{"path", "copy", "kind" (null: another machine's)}],
//    "left_out": [{"path", "why"}]}
//
// Paths as path_as_text gives them, bytes that are no UTF-8 replaced.

#include <filesystem>
#include <optional>
#include <string>

namespace qel::cli {

std::string working_copy_state_json(const std::optional<std::string>& working_copy,
                                    const std::filesystem::path& home);

}  // namespace qel::cli
