/*
 * Plays a pull between two clones of one bare remote, where the pulling clone has lost its
 * upstream. The seeder pushes one commit before the worktree is cloned and another after, so the
 * second can reach the worktree only through pull_branch. The outcome is then read in three
 * places: the returned result, the file in the worktree and the stored sync settings.
 */
#include "scenario.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include <qel_sync/git/git_error.hpp>
#include <qel_sync/sync/pull.hpp>
#include <qel_sync/tamber/settings_store.hpp>

#include "sync_fixtures/fixture_failure.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/quoted_form.hpp"
#include "sync_fixtures/temporary_home.hpp"

namespace qel::testing {
namespace {

// An equality check that stops the test, showing both sides.
[[noreturn]] void fail_equality(const std::string& message, const std::string& left,
                                const std::string& right) {
    fail_test("assertion `left == right` failed: " + message + "\n  left: " + left +
              "\n right: " + right);
}

// Keeps an absent text apart from an empty one, which would still show as Some(...).
std::string debug_form(const std::optional<std::string>& text) {
    return text ? "Some(" + quote_text(*text) + ")" : "None";
}

}  // namespace

void run_no_upstream_scenario() {
    // Held until the scenario has cleaned up, on every way out, so that
    // QEL_HOME is changed and restored while no other test of the process
    // can look.
    const TemporaryHome home;

    const std::filesystem::path remote = home.dir() / "fake-remote.git";
    init_bare_remote(remote);
    const std::filesystem::path seeder = home.dir() / "seeder";
    clone_repo(remote, seeder);
    // The unborn branch of the empty remote: "main" where git knows
    // --initial-branch, git's default otherwise.
    const std::string branch = current_branch(seeder);
    (void)commit_file(seeder, "seed.txt", "seed\n", "seed commit");
    // Has to come before the worktree is cloned, or that clone would start from a remote without
    // commits.
    git_ok(seeder, {"push", "origin", branch});

    const std::filesystem::path worktree = home.dir() / "worktree";
    clone_repo(remote, worktree);
    const CapturedOutput unset_upstream = git_output(worktree, {"branch", "--unset-upstream"});
    // Git cannot resolve @{upstream} for a branch that has none, so exit code 0 means tracking is
    // still in place and the pull below would prove nothing.
    const CapturedOutput upstream =
        git_output(worktree, {"rev-parse", "--abbrev-ref", "@{upstream}"});
    if (upstream.exit_code == 0) {
        fail_test("precondition: worktree must have NO upstream tracking after --unset-upstream");
    }

    (void)commit_file(seeder, "seed.txt", "seed v2\n", "seed commit v2");
    // Leaves the worktree one commit behind: its seed.txt still reads "seed" while the remote has
    // "seed v2".
    git_ok(seeder, {"push", "origin", branch});

    const PullResult pulled = pull_branch(branch, worktree);
    if (!pulled) {
        fail_test("pull_branch must succeed without upstream tracking (Pitfall 4): " +
                  to_string(pulled.error()));
    }

    const std::string expected_text = "seed v2\n";
    // A successful result alone does not show that the newer commit arrived, so the file itself is
    // compared.
    if (const std::string text = read_text_normalized(worktree / "seed.txt");
        text != expected_text) {
        fail_equality(
            "pull_branch must have fetched + rebased the remote's newer commit without upstream "
            "tracking (Pitfall 4)",
            quote_text(text), quote_text(expected_text));
    }

    // Failures are also recorded in the settings, apart from the returned result, so both the
    // counter and the reason must be clear.
    const SyncSettings s = load_sync_settings();
    if (s.consecutive_failures != 0) {
        fail_equality("no-upstream pull must succeed (no failure recorded); reason=" +
                          debug_form(s.last_failure_reason),
                      std::to_string(s.consecutive_failures), "0");
    }
    if (s.last_failure_reason.has_value()) {
        fail_test("assertion failed: s.last_failure_reason.is_none()");
    }
}

}  // namespace qel::testing
