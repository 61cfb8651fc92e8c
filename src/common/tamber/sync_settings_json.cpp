/*
 * Converts the sync record to a JSON object and back. Reading fills a local record that starts
 * from the defaults, matching each member's key against "state", then a table of text fields, then
 * a table of counters. The first known key with an unsuitable value ends the read with an error
 * naming that key, so the caller never gets a half-filled record.
 */
#include "sync_settings_json.hpp"

#include <limits>
#include <utility>

namespace qel {

namespace {

using Json = nlohmann::ordered_json;

// Absent text becomes null rather than a missing key, and read_optional_text turns that null back
// into an empty optional.
Json optional_text(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

RecordReadError read_error(std::string_view key, std::string_view what) {
    return RecordReadError{"\"" + std::string(key) + "\": " + std::string(what)};
}

// Reads a string-or-null member into `field`; false when the value is neither.
bool read_optional_text(const Json& value, std::optional<std::string>& field) {
    if (value.is_null()) {
        field.reset();
        return true;
    }
    if (const auto* text = value.get_ptr<const Json::string_t*>()) {
        field = *text;
        return true;
    }
    return false;
}

// Only integers in the counter's range count; the parser keeps 1.0 and 1e2
// as floating-point numbers, so they never reach the integer branches.
bool read_counter(const Json& value, std::uint32_t& field) {
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    if (const auto* number = value.get_ptr<const Json::number_unsigned_t*>()) {
        // 4294967295 passes and 4294967296 is refused; without this test the cast would wrap the
        // latter to 0.
        if (*number > max) {
            return false;
        }
        field = static_cast<std::uint32_t>(*number);
        return true;
    }
    // A value built in memory from a signed type is stored as a signed integer.
    if (const auto* number = value.get_ptr<const Json::number_integer_t*>()) {
        // The sign is tested first, so the cast to unsigned sees only values it keeps unchanged.
        if (*number < 0 || static_cast<std::uint64_t>(*number) > max) {
            return false;
        }
        field = static_cast<std::uint32_t>(*number);
        return true;
    }
    return false;
}

}  // namespace

Json to_json(const SyncSettings& settings) {
    // The ordered object keeps members in insertion order, so the order of the assignments below
    // is the order of keys in the file.
    Json record = Json::object();
    record["state"] = std::string(to_json_string(settings.state));
    record["remote_url"] = optional_text(settings.remote_url);
    record["last_prompted_ts"] = optional_text(settings.last_prompted_ts);
    record["remind_after_ts"] = optional_text(settings.remind_after_ts);
    record["acked_ts"] = optional_text(settings.acked_ts);
    // Stored as an unsigned number, which read_counter takes through its first branch.
    record["consecutive_failures"] = settings.consecutive_failures;
    record["recovered_aborts"] = settings.recovered_aborts;
    record["last_failure_ts"] = optional_text(settings.last_failure_ts);
    record["last_failure_reason"] = optional_text(settings.last_failure_reason);
    record["next_retry_after_ts"] = optional_text(settings.next_retry_after_ts);
    return record;
}

Result<SyncSettings, RecordReadError> sync_settings_from_json(const Json& value) {
    if (!value.is_object()) {
        return unexpected(RecordReadError{"not a JSON object"});
    }
    // A key missing from the object leaves its default in place, so an empty object reads as the
    // default record.
    SyncSettings settings;
    // The tables point into the local `settings`, so a match writes straight into the record being
    // built.
    const std::pair<std::string_view, std::optional<std::string>*> texts[] = {
        {"remote_url", &settings.remote_url},
        {"last_prompted_ts", &settings.last_prompted_ts},
        {"remind_after_ts", &settings.remind_after_ts},
        {"acked_ts", &settings.acked_ts},
        {"last_failure_ts", &settings.last_failure_ts},
        {"last_failure_reason", &settings.last_failure_reason},
        {"next_retry_after_ts", &settings.next_retry_after_ts},
    };
    const std::pair<std::string_view, std::uint32_t*> counters[] = {
        {"consecutive_failures", &settings.consecutive_failures},
        {"recovered_aborts", &settings.recovered_aborts},
    };

    // One pass over the members: the object may be large, and its lookups
    // are linear.
    for (const auto& [key, member] : value.items()) {
        if (key == "state") {
            const auto* text = member.get_ptr<const Json::string_t*>();
            // A value that is not a string gives a null pointer and ends in the same error as an
            // unknown state string.
            const auto state = text ? sync_state_from_json_string(*text) : std::nullopt;
            if (!state) {
                return unexpected(read_error(key, "not one of the state strings"));
            }
            settings.state = *state;
            continue;
        }
        bool known = false;
        for (const auto& [name, field] : texts) {
            if (key == name) {
                if (!read_optional_text(member, *field)) {
                    return unexpected(read_error(key, "neither a string nor null"));
                }
                known = true;
                break;
            }
        }
        if (known) {
            continue;
        }
        // A key found in no table is skipped whatever its value, so extra members do not make the
        // record invalid.
        for (const auto& [name, field] : counters) {
            if (key == name) {
                if (!read_counter(member, *field)) {
                    return unexpected(read_error(key, "not an integer from 0 to 4294967295"));
                }
                break;
            }
        }
    }
    // Reached only when every known member present was accepted.
    return settings;
}

}  // namespace qel
