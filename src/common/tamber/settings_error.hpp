#pragma once

#include <system_error>
#include <type_traits>

namespace qel {

// Errors of the settings store that are no operating-system error.
enum class SettingsErrc {
    // The record or the document cannot be written as settings text (text
    // that is not UTF-8, a number JSON cannot hold).
    InvalidData = 1,
};

const std::error_category& settings_category() noexcept;

std::error_code make_error_code(SettingsErrc code) noexcept;

}  // namespace qel

template <>
struct std::is_error_code_enum<qel::SettingsErrc> : std::true_type {};
