#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qel::tamber {

// Renders a document in the settings file's pretty form: two spaces of
// indentation per level, "key": value, "{}" and "[]" for empty containers,
// line feeds only, no line feed after the last character, no byte-order
// mark. Strings escape only the quotation mark, the backslash and the
// characters below U+0020 (\b \t \n \f \r, else \u00xx in lower case); all
// other characters are written as UTF-8.
//
// A number kept as its literal text (number_literal) is written as that
// text. Fails (nullopt) on what the text cannot hold faithfully: a string
// that is not well-formed UTF-8, a non-finite number, any other binary
// value, a discarded value.
// Works without recursion, so nesting depth is limited only by memory.
std::optional<std::string> render_settings_text(const nlohmann::ordered_json& document);

}  // namespace qel::tamber
