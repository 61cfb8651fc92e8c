#pragma once

// The errors of the settings store and the home directory.
//
// IoStatus is what a save returns: success, or a std::error_code that is
// either a system error or a SettingsErrc of settings_category() (compare
// with == against the enum). FatalError is thrown, never returned, when no
// home directory can be had; its what() is the fixed message, ": " and the
// cause. Nothing in the library catches it: a program either lets it end
// the run or catches it at its top level.

#include <stdexcept>
#include <system_error>
#include <type_traits>

#include <qel_sync/result.hpp>

namespace qel {

// Errors of the settings store that are no operating-system error.
enum class SettingsErrc {
    // The record or the document cannot be written as settings text (text
    // that is not UTF-8, a number JSON cannot hold).
    InvalidData = 1,
};

const std::error_category& settings_category() noexcept;

std::error_code make_error_code(SettingsErrc code) noexcept;

// A condition the tool cannot work around (no usable home directory). The
// message is the fixed text, ": " and the underlying cause. Nothing in the
// library catches it.
class FatalError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

using IoStatus = Result<void, std::error_code>;

}  // namespace qel

template <>
struct std::is_error_code_enum<qel::SettingsErrc> : std::true_type {};
