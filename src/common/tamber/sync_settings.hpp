#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.hpp"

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

// Why a JSON value is no record; nobody shows it to a user, it helps tests
// and debugging.
struct RecordReadError {
    std::string message;
};

// The record as a JSON object with exactly its ten keys, in declaration
// order, absent texts as null.
nlohmann::ordered_json to_json(const SyncSettings& settings);

// Reads a record by the strict rules of the settings file: whole record or
// failure, never a part of one.
Result<SyncSettings, RecordReadError> sync_settings_from_json(const nlohmann::ordered_json& value);

}  // namespace qel
