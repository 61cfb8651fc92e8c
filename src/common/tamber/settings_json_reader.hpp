#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qel::tamber {

// The deepest nesting of arrays and objects a settings text may have; the
// outermost container is level 1. Deeper text is not a settings document.
// Mainstream JSON readers stop in the same range; the limit keeps every
// recursive operation on a document (the library's copy and comparison)
// within a small stack.
inline constexpr std::size_t max_settings_depth = 512;

// Parses the text of a settings file as exactly one JSON value. Fails
// (nullopt) when the text is not well-formed UTF-8, starts with a byte-order
// mark, is empty, is malformed JSON, nests deeper than max_settings_depth or
// carries anything after the value. A key repeated inside one object keeps
// the position of its first occurrence and the value of its last. A number
// that no number type of the JSON library holds exactly is kept as its
// literal text (see number_literal).
std::optional<nlohmann::ordered_json> parse_settings_text(std::string_view text);

// Validates the whole text by the rules of parse_settings_text but builds
// only the value of the top-level member "sync". Nullopt when the text is
// not a document whose top-level value is an object holding "sync".
std::optional<nlohmann::ordered_json> parse_sync_member(std::string_view text);

// An integer beyond 64 bits or a magnitude beyond the range of a double
// (1e400, 1e-400) is a valid JSON number that the library's number types
// would change. Such a number travels as its literal text in a binary value
// of this subtype, which JSON text itself can never produce, so that a save
// writes back exactly what it read.
inline constexpr std::uint64_t number_literal_subtype = 0x4A4E;  // "JN"

// Nullopt unless `text` is one JSON number, spelled as JSON spells it.
std::optional<nlohmann::ordered_json> number_literal(std::string_view text);

// The literal text of a value made by number_literal; nullopt for any other
// value.
std::optional<std::string_view> number_literal_text(const nlohmann::ordered_json& value);

// True when `text` is exactly one number in JSON's grammar.
bool is_json_number(std::string_view text);

}  // namespace qel::tamber
