#pragma once

#include <ostream>
#include <string>

#include "default_document.hpp"

namespace qel::testing {

// A settings file {"n": <literal>} and the text a save writes for "n".
struct NumberDocument {
    const char* name;
    std::string literal;
    std::string written;

    std::string file() const { return "{\"n\": " + literal + "}"; }
    // The saved document: "n" first, then the default record.
    std::string saved() const {
        return "{\n  \"n\": " + written + ",\n" + default_document.substr(2);
    }
};

inline void PrintTo(const NumberDocument& d, std::ostream* os) {
    *os << d.name;
}

// Numbers at and beyond what the JSON library's types hold: those beyond
// keep their literal, those within read back as the same value.
inline const NumberDocument number_documents[] = {
    {"largest_unsigned", "18446744073709551615", "18446744073709551615"},
    {"lowest_signed", "-9223372036854775808", "-9223372036854775808"},
    {"just_past_unsigned", "18446744073709551616", "18446744073709551616"},
    {"past_unsigned", "18446744073709551617", "18446744073709551617"},
    {"just_past_signed", "-9223372036854775809", "-9223372036854775809"},
    {"thirty_digits", "123456789012345678901234567890", "123456789012345678901234567890"},
    {"negative_thirty_digits", "-123456789012345678901234567890",
     "-123456789012345678901234567890"},
    {"overflow", "1e400", "1e400"},
    {"negative_overflow", "-1e400", "-1e400"},
    {"capital_exponent_overflow", "1.5E+400", "1.5E+400"},
    {"underflow", "1e-400", "1e-400"},
    {"negative_underflow", "-2.5e-400", "-2.5e-400"},
    {"below_smallest_subnormal", "2e-324", "2e-324"},
    {"smallest_subnormal", "5e-324", "5e-324"},
    {"zero_with_huge_exponent", "0e-400", "0.0"},
    {"negative_zero", "-0.0", "-0.0"},
    {"seventeen_digits", "0.30000000000000004", "0.30000000000000004"},
    {"seventeen_digits_exponent", "2.2250738585072014e-308", "2.2250738585072014e-308"},
    {"largest_double", "1.7976931348623157e308", "1.7976931348623157e+308"},
    {"literals_in_an_array", "[1e400, -18446744073709551617, 0.5]",
     "[\n    1e400,\n    -18446744073709551617,\n    0.5\n  ]"},
};

}  // namespace qel::testing
