// The pieces of `qel-sync doctor` that read another program's words: git's
// version line, the user manager's environment, systemd's instance names;
// against what those programs print (systemd-escape's answers were taken
// from systemd 252).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "doctor/doctor_git_checks.hpp"
#include "doctor/doctor_tree_checks.hpp"
#include "service/service_environment.hpp"

namespace qel::cli {
namespace {

TEST(DoctorParts, GitVersionLinesOfEveryPlatformGiveTheirVersion) {
    struct Case {
        const char* line;
        std::optional<GitVersion> version;
    };
    const std::vector<Case> cases{
        {"git version 2.39.5", GitVersion{2, 39, 5}},
        {"git version 2.45.1.windows.1", GitVersion{2, 45, 1}},
        {"git version 2.39.3 (Apple Git-146)", GitVersion{2, 39, 3}},
        {"git version 2.38.0-rc1", GitVersion{2, 38, 0}},
        {"git version 2.38", GitVersion{2, 38, 0}},
        {"git version 1.8.3.1", GitVersion{1, 8, 3}},
        {"git version two", std::nullopt},
        {"git version 2", std::nullopt},
        {"hub version 2.14.2", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parse_git_version(c.line), c.version);
    }
    EXPECT_LT((GitVersion{2, 37, 9}), kSyncGitVersion);
    EXPECT_FALSE((GitVersion{2, 38, 0}) < kSyncGitVersion);
    EXPECT_LT((GitVersion{2, 30, 9}), kPullGitVersion);
    EXPECT_FALSE((GitVersion{2, 31, 0}) < kPullGitVersion);
}

TEST(DoctorParts, ShowEnvironmentValuesInShellQuotesAreRead) {
    const Variables variables = parse_show_environment(
        "HOME=/home/me\n"
        "PATH=/usr/local/bin:/usr/bin\n"
        "NOTE=$'two\\nlines, a \\'quote\\' and \\x41\\101'\n"
        "EMPTY=\n"
        "=no name\n"
        "garbage\n");
    const Variables expected{{"HOME", "/home/me"},
                             {"PATH", "/usr/local/bin:/usr/bin"},
                             {"NOTE", "two\nlines, a 'quote' and AA"},
                             {"EMPTY", ""}};
    EXPECT_EQ(variables, expected);
}

TEST(DoctorParts, TheChangesBetweenTwoEnvironmentsMakeTheSecond) {
    const Variables ours{{"A", "1"}, {"B", "2"}, {"SSH_AUTH_SOCK", "/run/agent"}};
    const Variables theirs{{"A", "1"}, {"B", "3"}, {"C", "4"}};
    const std::vector<EnvironmentChange> changes = changes_between(ours, theirs);
    Variables made = ours;
    for (const EnvironmentChange& change : changes) {
        if (change.value) {
            made[change.name] = *change.value;
        } else {
            made.erase(change.name);
        }
    }
    EXPECT_EQ(made, theirs);
    EXPECT_EQ(changes.size(), 3u);  // SSH_AUTH_SOCK removed, B and C set; A untouched
}

}  // namespace
}  // namespace qel::cli
