#pragma once

namespace qel::testing {

// The executable's one test: skips with a line on standard error when git
// cannot be used, otherwise runs the no-upstream pull scenario under the
// process-wide test lock. Ends through FixtureFailure or a GoogleTest
// assertion when a check fails.
void sync_works_without_upstream_tracking();

}  // namespace qel::testing
