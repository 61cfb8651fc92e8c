// git must inherit its three standard streams and nothing else from the
// caller: a descriptor that leaks into git also leaks into everything git
// starts (ssh, hooks, a credential helper that stays behind) and keeps the
// caller's other end of a pipe from ever seeing end of file.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/platform/unique_fd.hpp>

#include "fake_git/fake_git_fixture.hpp"
#include "process/child_launch_posix.hpp"

namespace qel {
namespace {

using qel::testing::FakeGitDir;

constexpr Duration kPlenty = Duration::from_secs(60);

// Descriptors the caller holds open without close-on-exec while it runs git:
// the two ends of a pipe, as a careless caller would create them, and one far
// above the low numbers, where a close loop that stops early would miss it.
class LeakyDescriptors {
  public:
    LeakyDescriptors() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        read_.reset(fds[0]);
        write_.reset(fds[1]);
        high_.reset(::fcntl(read_.get(), F_DUPFD, 700));
        EXPECT_GE(high_.get(), 700);
        for (const UniqueFd* fd : {&read_, &write_, &high_}) {
            EXPECT_EQ(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0) << "must be inheritable";
        }
    }

    // The runner must leave the caller's descriptors open and as they were.
    void expect_still_open() const {
        for (const UniqueFd* fd : {&read_, &write_, &high_}) {
            const int flags = ::fcntl(fd->get(), F_GETFD);
            EXPECT_GE(flags, 0) << "descriptor " << fd->get() << " was closed";
            EXPECT_EQ(flags & FD_CLOEXEC, 0) << "descriptor " << fd->get() << " was changed";
        }
    }

  private:
    UniqueFd read_;
    UniqueFd write_;
    UniqueFd high_;
};

struct DescriptorCase {
    const char* name;
    std::optional<std::string_view> input;
    // Closes a list of the caller's descriptors taken before the start, as
    // on kernels without close_range(2), which no lane runs.
    bool descriptor_list = false;
};

class DescriptorListForced {
  public:
    explicit DescriptorListForced(bool on) : on_(on) {
        detail::use_descriptor_list_for_testing(on_);
    }
    ~DescriptorListForced() {
        if (on_) {
            detail::use_descriptor_list_for_testing(false);
        }
    }
    DescriptorListForced(const DescriptorListForced&) = delete;
    DescriptorListForced& operator=(const DescriptorListForced&) = delete;

  private:
    bool on_;
};

void PrintTo(const DescriptorCase& c, std::ostream* out) {
    *out << c.name;
}

class InheritedDescriptors : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(InheritedDescriptors, GitSeesOnlyTheStandardStreams) {
    FakeGitDir git("list-fds\n");
    LeakyDescriptors leaky;
    const DescriptorListForced forced(GetParam().descriptor_list);
    const GitResult result = run_git({"status"}, GetParam().input, kPlenty);
    ASSERT_TRUE(result.has_value()) << to_string(result.error());
    EXPECT_EQ(result.value(), "0 1 2");
    leaky.expect_still_open();
}

INSTANTIATE_TEST_SUITE_P(
    StandardInput, InheritedDescriptors,
    ::testing::Values(DescriptorCase{"NullDevice", std::nullopt},
                      DescriptorCase{"Pipe", "some input\n"},
                      DescriptorCase{"NullDeviceDescriptorList", std::nullopt, true},
                      DescriptorCase{"PipeDescriptorList", "some input\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The fake git's listing must itself be able to see an inherited descriptor,
// or the test above could not fail: a program started without the runner
// does inherit the caller's pipe.
TEST(InheritedDescriptors, ListingSeesWhatIsInherited) {
    FakeGitDir git("list-fds\n");
    LeakyDescriptors leaky;
    const std::string command = git.executable().native() + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[4096] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    ASSERT_TRUE(got);
    EXPECT_NE(std::string(line).find(" 700"), std::string::npos) << line;
}

}  // namespace
}  // namespace qel
