/*
 * Ends a test by throwing, so callers' scope objects unwind.
 */
#include "sync_fixtures/fixture_failure.hpp"

namespace qel::testing {

void fail_test(const std::string& message) {
    throw FixtureFailure(message);
}

}  // namespace qel::testing
