#pragma once

// What a refused or failed pull told its caller, for the tests that check
// the exact message.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include <qel_sync/sync/pull.hpp>

namespace qel::testing {

// The standard error text of a Nonzero result; any other result is a test
// failure (and gives an empty text).
inline std::string nonzero_stderr(const PullResult& result) {
    if (result) {
        ADD_FAILURE() << "pull_branch succeeded";
        return {};
    }
    const auto* nonzero = std::get_if<Nonzero>(&result.error());
    if (nonzero == nullptr) {
        ADD_FAILURE() << "expected Nonzero, got " << to_string(result.error());
        return {};
    }
    return nonzero->stderr_text;
}

}  // namespace qel::testing
