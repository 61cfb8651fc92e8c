/*
 * Translates sync states to and from their fixed JSON strings by searching one shared table, so
 * both directions agree.
 */
#include <qel_sync/tamber/sync_settings.hpp>

#include <array>
#include <utility>

namespace qel {

namespace {

constexpr std::array<std::pair<SyncState, std::string_view>, 5> state_names{{
    {SyncState::Unset, "unset"},
    {SyncState::Enabled, "enabled"},
    {SyncState::Declined, "declined"},
    {SyncState::RemindLater, "remind-later"},
    {SyncState::Failing, "failing"},
}};

}  // namespace

std::string_view to_json_string(SyncState state) {
    for (const auto& [value, name] : state_names) {
        if (value == state) {
            return name;
        }
    }
    // Reached only for a value outside the table; it yields "unset" because that entry comes
    // first, so keep it there.
    return state_names.front().second;
}

std::optional<SyncState> sync_state_from_json_string(std::string_view text) {
    for (const auto& [value, name] : state_names) {
        if (name == text) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace qel
