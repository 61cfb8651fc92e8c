// Builds against the installed package only: proves the exported target
// carries its include directories and dependencies.
#include <git/run_git.hpp>
#include <sync/pull.hpp>
#include <tamber/sync_settings.hpp>

int main() {
    const qel::SyncSettings defaults;
    return qel::is_valid_branch_name("main") && defaults.consecutive_failures == 0 ? 0 : 1;
}
