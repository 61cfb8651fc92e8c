// git is a console program: started plainly by a program that has no
// console of its own (a GUI, a service, a scheduled task), it would get a new
// console window that flashes up for every git command. CREATE_NO_WINDOW
// keeps it from getting one; the fake git reports what it got.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <qel_sync/git/run_git.hpp>

#include "fake_git/fake_git_fixture.hpp"
#include "process/process.hpp"

namespace qel {
namespace {

using qel::testing::FakeGitDir;

constexpr Duration kPlenty = Duration::from_secs(60);

// What the fake git reports when started through ChildProcess with the given
// creation flags, as run_git would start it.
std::string console_with_flags(std::uint32_t flags) {
    const GitArg args[] = {GitArg("status")};
    ProcessCommand command;
    command.program = "git";
    command.args = args;
    command.creation_flags = flags;
    auto child = ChildProcess::spawn(command);
    EXPECT_TRUE(child.has_value());
    if (!child) {
        return {};
    }
    auto collected = child->collect(std::chrono::milliseconds(0));
    EXPECT_TRUE(collected.has_value());
    return collected ? collected->out : std::string();
}

// Compared with the same program started with and without the flag, since
// what a child gets depends on the caller: on Windows a caller without a
// console gives a plain child a new console with a window ("window=yes
// attached=1") and a flagged one a console without a window ("window=no
// attached=1"). Wine opens no window in either case, but its flagged child
// still gets a console of its own ("attached=1") where the plain one gets
// none ("attached=0"), so the comparison fails under Wine too when the flag
// does not reach CreateProcessW; that no window appears, Wine cannot show.
TEST(RunGitConsole, GitGetsNoConsoleWindow) {
    FakeGitDir git("console\n");
    const std::string plain = console_with_flags(0);
    const std::string hidden = console_with_flags(kCreateNoWindow);
    const GitResult result = run_git({"status"}, std::nullopt, kPlenty);
    ASSERT_TRUE(result.has_value()) << to_string(result.error());
    EXPECT_EQ(*result + "\n", hidden);
    EXPECT_NE(plain, hidden) << "the flag makes no difference here; the test shows nothing";
    EXPECT_EQ(result->substr(0, 10), "window=no ");
}

}  // namespace
}  // namespace qel
