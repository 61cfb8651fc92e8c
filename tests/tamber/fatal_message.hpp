#pragma once

#include <gtest/gtest.h>

#include <string>

#include <qel_sync/tamber/settings_store.hpp>

namespace qel::testing {

// The message of the FatalError that `action` throws; a test failure and ""
// when it throws none.
template <class Action>
std::string fatal_message(Action&& action) {
    try {
        action();
    } catch (const FatalError& error) {
        return error.what();
    }
    ADD_FAILURE() << "no FatalError was thrown";
    return {};
}

}  // namespace qel::testing
