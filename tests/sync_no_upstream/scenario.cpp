#include "scenario.hpp"

namespace qel::testing {

void run_no_upstream_scenario() {
    // The scenario comes with the branch sync work (pull_branch and the
    // settings store it records into).
}

}  // namespace qel::testing
