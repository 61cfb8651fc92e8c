// A caller of run_git that the tests kill in the middle of the call: it runs
// whatever git is first on its PATH (the tests' fake git) with a limit far
// beyond any test, so that only its own death can end the call early.

#include <optional>

#include <qel_sync/git/run_git.hpp>

int main() {
    const auto result = qel::run_git({"fetch"}, std::nullopt, qel::Duration::from_secs(600));
    return result ? 0 : 1;
}
