// run_git when the system refuses it a thread: a value, not an exception,
// and git ended and reaped before the call returns.
//
// The limit on processes (RLIMIT_NPROC, which counts threads too) holds only
// for an unprivileged user, so the test runs the call in a child process of
// its own that takes a user id nobody else uses, under a limit of the child's
// own threads and one more for git. The watchdog thread that run_git needs
// for a git it feeds input to is then refused. (The child's own threads are
// counted rather than assumed to be one: ThreadSanitizer keeps a thread of its
// own in every process.)

#include <qel_sync/git/run_git.hpp>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

namespace qel {
namespace {

// What the child found, as its exit code.
enum Finding : int {
    kRefusedAsIo = 10,
    kOtherValue = 11,
    kSucceeded = 12,
    kChildLeftUnreaped = 13,
    kSetupFailed = 14,
};

rlim_t threads_of_this_process() {
    rlim_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

[[noreturn]] void run_under_the_limit() {
    const uid_t uid = static_cast<uid_t>(61000 + ::getpid() % 3000);
    const rlim_t own_threads = threads_of_this_process();
    const rlimit limit{own_threads + 1, own_threads + 1};
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 ||
        ::setrlimit(RLIMIT_NPROC, &limit) != 0 || ::setuid(uid) != 0 || ::chdir("/") != 0) {
        ::_exit(kSetupFailed);
    }
    int finding = kOtherValue;
    try {
        auto result = run_git({"hash-object", "--stdin"}, std::string_view("some text\n"),
                              Duration::from_secs(30));
        if (result) {
            finding = kSucceeded;
        } else if (const auto* io = std::get_if<Io>(&result.error());
                   io != nullptr && io->code == std::errc::resource_unavailable_try_again) {
            finding = kRefusedAsIo;
        }
    } catch (...) {
        // Without the fix std::thread's exception escapes run_git; caught
        // here so that the finding is told rather than the child aborted.
        ::_exit(kOtherValue + 100);
    }
    // git, started before the refusal, must be gone and reaped.
    int status = 0;
    if (::waitpid(-1, &status, WNOHANG) != -1 || errno != ECHILD) {
        ::_exit(kChildLeftUnreaped);
    }
    ::_exit(finding);
}

TEST(RunGitThreadLimit, ARefusedThreadIsAnIoValueAndGitIsReaped) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "taking another user id needs root (as in CI)";
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        run_under_the_limit();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), kRefusedAsIo)
        << "10: Io(EAGAIN), 11: another value, 12: success, 13: git left unreaped, "
           "14: the limit could not be set up, 111: an exception";
}

}  // namespace
}  // namespace qel
