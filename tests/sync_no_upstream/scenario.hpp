#pragma once

namespace qel::testing {

// Builds a bare remote, a seeder and a worktree without upstream tracking in
// a temporary directory that is also QEL_HOME, pushes a newer commit and
// checks that pull_branch brings it into the worktree and records no
// failure. Runs on the caller's thread under the caller's test lock.
void run_no_upstream_scenario();

}  // namespace qel::testing
