// qel-sync under a process limit that leaves it no room for the threads git
// runs need: an ordinary failure (or success) with an exit code of its own,
// never "terminate called" and exit 134.
//
// RLIMIT_NPROC (which counts threads too) holds only for an unprivileged
// user, so the tool runs as a user id nobody else uses, which owns the
// test's repositories and home for the purpose.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sync_fixtures/fixture_test.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "tool_test_support.hpp"

namespace qel::testing {
namespace {

namespace fs = std::filesystem;

bool give_to(const fs::path& root, uid_t uid) {
    if (::lchown(root.c_str(), uid, uid) != 0) {
        return false;
    }
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        if (::lchown(it->path().c_str(), uid, uid) != 0) {
            return false;
        }
    }
    return !error;
}

TEST(ToolThreadLimit, APullWithoutRoomForThreadsFailsAsAnyOtherFailure) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "taking another user id needs root (as in CI)";
    }
    if (!git_available()) {
        GTEST_SKIP() << "git cannot be run here (not on PATH)";
    }
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        write_bytes(repos.worktree() / "local.txt", "local\n");
        const fs::path err_file = home.dir() / "tool.err";
        // The user runs a copy in the test's own directory: the build tree
        // may lie below a directory that only root may enter (a clone in a
        // directory made by mktemp -d).
        const fs::path tool_copy = repos.root() / "qel-sync";
        fs::copy_file(tool_program(), tool_copy);
        const std::string tool = tool_copy.native();
        const std::string worktree = repos.worktree().native();
        const std::string own_home = home.dir().native();
        for (const rlim_t processes : {rlim_t{2}, rlim_t{3}, rlim_t{4}}) {
            SCOPED_TRACE("RLIMIT_NPROC " + std::to_string(processes));
            const uid_t uid = static_cast<uid_t>(64000 + ::getpid() % 1000);
            ASSERT_TRUE(give_to(repos.root(), uid));
            ASSERT_TRUE(give_to(home.dir(), uid));
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                const rlimit limit{processes, processes};
                const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (err < 0 || ::dup2(err, 2) < 0 || ::setgroups(0, nullptr) != 0 ||
                    ::setgid(uid) != 0 || ::setrlimit(RLIMIT_NPROC, &limit) != 0 ||
                    ::setuid(uid) != 0 || ::setenv("HOME", own_home.c_str(), 1) != 0) {
                    ::_exit(120);
                }
                const char* argv[] = {tool.c_str(), "pull", "-C", worktree.c_str(), nullptr};
                ::execv(tool.c_str(), const_cast<char* const*>(argv));
                const std::string why = "cannot run " + tool + ": " + std::strerror(errno) + "\n";
                [[maybe_unused]] const ssize_t written = ::write(2, why.data(), why.size());
                ::_exit(121);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            const std::string said = read_bytes(err_file);
            ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": "
                                           << said;
            EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1)
                << "exit code " << WEXITSTATUS(status) << ": " << said;
            EXPECT_EQ(said.find("terminate called"), std::string::npos) << said;
            // Back to root for the fixtures' clean-up.
            ASSERT_TRUE(give_to(repos.root(), 0));
            ASSERT_TRUE(give_to(home.dir(), 0));
        }
    });
}

}  // namespace
}  // namespace qel::testing
