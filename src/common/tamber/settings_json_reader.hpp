#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qel::tamber {

// Parses the text of a settings file as exactly one JSON value. Fails
// (nullopt) when the text is not well-formed UTF-8, starts with a byte-order
// mark, is empty, is malformed JSON or carries anything after the value.
// A key repeated inside one object keeps the position of its first
// occurrence and the value of its last.
std::optional<nlohmann::ordered_json> parse_settings_text(std::string_view text);

}  // namespace qel::tamber
