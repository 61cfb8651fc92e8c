#include "sync_works_without_upstream_tracking.hpp"

#include <cstdio>

#include "scenario.hpp"
#include "sync_fixtures/git_fixtures.hpp"

namespace qel::testing {

void sync_works_without_upstream_tracking() {
    // Nothing is created before git is known to run: a skipped test leaves
    // no trace. The scenario takes the test lock itself.
    if (!git_available()) {
        std::fputs("skip sync_works_without_upstream_tracking: git not on PATH\n", stderr);
        std::fflush(stderr);
        return;
    }
    run_no_upstream_scenario();
}

}  // namespace qel::testing
