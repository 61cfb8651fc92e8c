/*
 * Starts the built tool for the tests, prepares git repositories for it to pull, and splits its
 * output into lines for the assertions.
 */
#include "tool_test_support.hpp"

#include "sync_fixtures/fixture_failure.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/native_text.hpp"

namespace qel::testing {

std::filesystem::path tool_program() {
    return std::filesystem::path(utf8_to_native(QEL_SYNC_TOOL));
}

ChildOutput run_tool(const std::vector<std::string>& args) {
    ChildRun run = run_captured(tool_program(), args);
    if (!run.output) {
        fail_test("cannot start qel-sync: " + run.start_error);
    }
    return *std::move(run.output);
}

BehindRepos::BehindRepos() {
    init_bare_remote(remote());
    clone_repo(remote(), seeder());
    branch_ = current_branch(seeder());
    commit_file(seeder(), "seed.txt", "seed\n", "seed commit");
    git_ok(seeder(), {"push", "origin", branch_});
    // Cloning between the two pushes is what leaves the worktree one commit behind; after the
    // second push it would have nothing to pull.
    clone_repo(remote(), worktree());
    commit_file(seeder(), "seed.txt", "seed v2\n", "seed v2");
    git_ok(seeder(), {"push", "origin", branch_});
}

std::string BehindRepos::worktree_arg() const {
    return path_to_utf8(worktree());
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // With no line feed left, end is npos and substr clamps the length to the rest: "a\n\nb"
        // gives "a", "" and "b".
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

}  // namespace qel::testing
