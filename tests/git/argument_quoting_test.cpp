// Arguments must reach git exactly as given. On Windows each one travels
// through a single quoted command line that git splits again; elsewhere this
// checks that nothing is split, merged or re-encoded on the way.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <qel_sync/git/run_git.hpp>

#include "fake_git/fake_git_fixture.hpp"
#include "sync_fixtures/test_lock.hpp"
#include "tricky_arguments.hpp"

namespace qel {
namespace {

constexpr Duration kLimit = Duration::from_secs(30);

TEST(ArgumentQuoting, EveryTrickyArgumentReachesGitIntact) {
    const testing::TestLock lock;
    const testing::FakeGitDir git("args-to args.bin\nstdout done\n");
    const std::vector<GitArg> args(testing::kTrickyArguments.begin(),
                                   testing::kTrickyArguments.end());

    const GitResult result = run_git(args, std::nullopt, kLimit);

    ASSERT_TRUE(result.has_value()) << to_string(result.error());
    EXPECT_EQ(result.value(), "done");
    const std::vector<std::string> expected(testing::kTrickyArguments.begin(),
                                            testing::kTrickyArguments.end());
    EXPECT_EQ(git.recorded_args("args.bin"), expected);
}

TEST(ArgumentQuoting, EachTrickyArgumentAloneReachesGitIntact) {
    // Alone, each argument is also the last one, where a trailing run of
    // backslashes meets the end of the command line.
    const testing::TestLock lock;
    const testing::FakeGitDir git("args-to args.bin\n");
    for (const std::string_view argument : testing::kTrickyArguments) {
        const GitResult result = run_git({argument}, std::nullopt, kLimit);
        ASSERT_TRUE(result.has_value()) << to_string(result.error());
        EXPECT_EQ(git.recorded_args("args.bin"), std::vector<std::string>{std::string(argument)})
            << "argument: " << ::testing::PrintToString(std::string(argument));
    }
}

TEST(ArgumentQuoting, PathArgumentsReachGitAsOneArgumentEach) {
    const testing::TestLock lock;
    const testing::FakeGitDir git("args-to args.bin\n");
    const std::filesystem::path dir =
        git.path() / std::filesystem::path(u8"d\u00EFr with space \u65E5\u672C") / "";
    const std::filesystem::path file = std::filesystem::path(u8"\u00E9 \"q\" \\") / "x";

    const GitResult result = run_git({"-C", dir, "add", file}, std::nullopt, kLimit);

    ASSERT_TRUE(result.has_value()) << to_string(result.error());
    const auto as_text = [](const std::filesystem::path& path) {
        const std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    };
    EXPECT_EQ(git.recorded_args("args.bin"),
              (std::vector<std::string>{"-C", as_text(dir), "add", as_text(file)}));
}

}  // namespace
}  // namespace qel
