#pragma once

// Runs a test body that may stop through a fixture failure and reports that
// failure to GoogleTest as a fatal failure carrying the fixture's message.

#include <gtest/gtest.h>

#include <utility>

#include "sync_fixtures/fixture_failure.hpp"

namespace qel::testing {

template <class Body>
void run_fixture_test(Body&& body) {
    try {
        std::forward<Body>(body)();
    } catch (const FixtureFailure& failure) {
        FAIL() << failure.what();
    }
}

}  // namespace qel::testing
