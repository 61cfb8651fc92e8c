// The executable's single registered test; GoogleTest's own main parses the
// command line, runs it and reports.

#include <gtest/gtest.h>

#include "sync_fixtures/fixture_test.hpp"
#include "sync_works_without_upstream_tracking.hpp"

TEST(SyncNoUpstream, sync_works_without_upstream_tracking) {
    qel::testing::run_fixture_test(qel::testing::sync_works_without_upstream_tracking);
}
