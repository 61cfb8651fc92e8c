#pragma once

// The record's mapping to and from the JSON value stored under "sync". It is
// the store's own business (and that of the tests that check the file's
// form), so callers of the library never see the JSON library's types.

#include <nlohmann/json.hpp>

#include <qel_sync/result.hpp>
#include <qel_sync/tamber/sync_settings.hpp>

namespace qel {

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
