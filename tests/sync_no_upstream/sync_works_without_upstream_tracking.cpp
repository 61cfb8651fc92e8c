#include "sync_works_without_upstream_tracking.hpp"

#include <cstdio>

#include "scenario.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/test_lock.hpp"

namespace qel::testing {

void sync_works_without_upstream_tracking() {
    // Held until the scenario has cleaned up, so QEL_HOME is changed and
    // restored while no other test of the process can look.
    const TestLock lock("");
    if (!git_available()) {
        std::fputs("skip sync_works_without_upstream_tracking: git not on PATH\n", stderr);
        std::fflush(stderr);
        return;
    }
    run_no_upstream_scenario();
}

}  // namespace qel::testing
