#pragma once

// SyncSettings: the sync record the tool keeps between runs.
//
// A plain value with the record's ten fields and their defaults. It is read
// and written by the settings store (settings_store.hpp), which keeps it as
// the member "sync" of settings.json; pull_branch and sync_branch record
// their outcomes in it (record.hpp says which). Timestamps are RFC 3339 text and are kept as given, never checked
// here. SyncState names its five states; to_json_string and
// sync_state_from_json_string convert them to and from the fixed strings the
// file uses (an unknown string gives nullopt, never an exception).
//
// Nothing here touches the disk; all of it may be used from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

// The sync state, written as and read from fixed JSON strings.
enum class SyncState {
    Unset,        // "unset", the default
    Enabled,      // "enabled"
    Declined,     // "declined"
    RemindLater,  // "remind-later"
    Failing,      // "failing"
};

std::string_view to_json_string(SyncState state);
// Exact, case-sensitive match of one of the five strings.
std::optional<SyncState> sync_state_from_json_string(std::string_view text);

// The persisted sync record: the member "sync" of the settings document.
// Timestamps are kept as text and never validated here.
struct SyncSettings {
    SyncState state = SyncState::Unset;
    std::optional<std::string> remote_url;
    std::optional<std::string> last_prompted_ts;
    std::optional<std::string> remind_after_ts;
    std::optional<std::string> acked_ts;
    std::uint32_t consecutive_failures = 0;
    std::uint32_t recovered_aborts = 0;
    std::optional<std::string> last_failure_ts;
    std::optional<std::string> last_failure_reason;
    std::optional<std::string> next_retry_after_ts;

    bool operator==(const SyncSettings&) const = default;
};

}  // namespace qel
