#pragma once

namespace qel::testing {

// Builds a bare remote, a seeder and a worktree without upstream tracking in
// a temporary directory that also holds QEL_HOME, pushes a newer commit and
// checks that pull_branch brings it into the worktree and records no
// failure. Takes the test lock (which is not recursive) for its whole run.
void run_no_upstream_scenario();

}  // namespace qel::testing
