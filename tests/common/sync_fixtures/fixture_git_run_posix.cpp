/*
 * Runs git as an ordinary child process found through PATH, handing the arguments on unchanged and
 * the runner's result back as it is.
 */
#include "sync_fixtures/fixture_git_run.hpp"

namespace qel::testing {

ChildRun run_fixture_git(const std::vector<std::string>& args) {
    return run_captured("git", args);
}

std::optional<std::uint32_t> run_fixture_git_silenced(const std::vector<std::string>& args) {
    return run_silenced("git", args);
}

}  // namespace qel::testing
