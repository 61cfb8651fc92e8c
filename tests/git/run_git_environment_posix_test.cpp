// run_git and the environment, on real git: the repository named with "-C"
// is the one git works in whatever the caller's environment says, a
// per-call change reaches that git alone, and a git stopped at its time
// limit removes its lock file.

#include <qel_sync/git/run_git.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <signal.h>
#include <sys/types.h>

#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/native_text.hpp"
#include "sync_fixtures/temp_dir.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvVar;

class RunGitEnvironment : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::init_bare_remote(dir_.path() / "remote.git");
        testing::clone_repo(dir_.path() / "remote.git", a());
        testing::commit_file(a(), "a.txt", "a\n", "a");
        testing::git_ok(a(), {"push", "origin", "HEAD"});
        testing::clone_repo(dir_.path() / "remote.git", b());
        testing::commit_file(b(), "b.txt", "b\n", "b only");
    }
    fs::path a() const { return dir_.path() / "a"; }
    fs::path b() const { return dir_.path() / "b"; }

    testing::UniqueTempDir dir_{"qel-run-git-env-"};
};

// What git reports about where it works, asked of the repository in `dir`.
std::string where_git_works(const fs::path& dir) {
    const fs::path worktree = dir;
    auto out = run_git(
        {"-C", worktree, "rev-parse", "--absolute-git-dir", "--show-toplevel", "--git-path",
         "index", "--git-path", "objects", "--git-common-dir", "--is-shallow-repository", "HEAD"},
        std::nullopt, Duration::from_secs(30));
    return out ? *out : "failed: " + to_string(out.error());
}

TEST_F(RunGitEnvironment, TheRepositoryVariablesOfTheCallerNeverReachGit) {
    // Asked of git before any variable is set: the independent expectation.
    const std::string expected = testing::git_stdout(
        a(), {"rev-parse", "--absolute-git-dir", "--show-toplevel", "--git-path", "index",
              "--git-path", "objects", "--git-common-dir", "--is-shallow-repository", "HEAD"});
    // A shallow file of b's, so that GIT_SHALLOW_FILE would show.
    {
        std::ofstream shallow(b() / ".git" / "shallow-copy");
        shallow << testing::git_stdout(b(), {"rev-parse", "HEAD"}) << "\n";
    }
    const fs::path b_git = b() / ".git";
    const std::vector<std::pair<std::string, fs::path>> variables = {
        {"GIT_DIR", b_git},
        {"GIT_WORK_TREE", b()},
        {"GIT_INDEX_FILE", b_git / "index"},
        {"GIT_COMMON_DIR", b_git},
        {"GIT_OBJECT_DIRECTORY", b_git / "objects"},
        {"GIT_ALTERNATE_OBJECT_DIRECTORIES", b_git / "objects"},
        {"GIT_SHALLOW_FILE", b_git / "shallow-copy"},
        {"GIT_IMPLICIT_WORK_TREE", "0"},
        {"GIT_PREFIX", "sub/"},
        {"GIT_NAMESPACE", "elsewhere"},
    };
    for (const auto& [name, value] : variables) {
        ScopedEnvVar variable(name, value.native());
        EXPECT_EQ(where_git_works(a()), expected) << name;
    }
    // All of them at once, as a hook run by git in b would see them.
    std::vector<std::unique_ptr<ScopedEnvVar>> all;
    for (const auto& [name, value] : variables) {
        all.push_back(std::make_unique<ScopedEnvVar>(name, value.native()));
    }
    EXPECT_EQ(where_git_works(a()), expected);
    // Writing goes to a, too: a commit made through run_git lands in a.
    const fs::path worktree = a();
    ASSERT_TRUE(run_git({"-C", worktree, "commit", "--allow-empty", "-m", "through run_git"},
                        std::nullopt, Duration::from_secs(30)));
    all.clear();
    EXPECT_EQ(testing::git_stdout(a(), {"log", "-1", "--format=%s"}), "through run_git");
    EXPECT_EQ(testing::git_stdout(b(), {"log", "-1", "--format=%s"}), "b only");
}

TEST_F(RunGitEnvironment, AChangeReachesThatGitAloneAndTheCallersConfigurationIsKept) {
    const fs::path worktree = a();
    const std::vector<EnvironmentChange> set = {
        {"GIT_CONFIG_COUNT", "1"},
        {"GIT_CONFIG_KEY_0", "qel.probe"},
        {"GIT_CONFIG_VALUE_0", "given for this call"},
    };
    auto seen = run_git({"-C", worktree, "config", "--get", "qel.probe"}, std::nullopt,
                        Duration::from_secs(30), set);
    ASSERT_TRUE(seen) << to_string(seen.error());
    EXPECT_EQ(*seen, "given for this call");
    // Nothing of it stayed in the caller's environment.
    EXPECT_EQ(std::getenv("GIT_CONFIG_COUNT"), nullptr);
    EXPECT_FALSE(run_git({"-C", worktree, "config", "--get", "qel.probe"}, std::nullopt,
                         Duration::from_secs(30)));

    // Configuration the caller's environment carries is a person's choice,
    // not a pointer to another repository: it reaches git, unless a change
    // removes it.
    ScopedEnvVar count("GIT_CONFIG_COUNT", testing::utf8_to_native("1"));
    ScopedEnvVar key("GIT_CONFIG_KEY_0", testing::utf8_to_native("qel.probe"));
    ScopedEnvVar value("GIT_CONFIG_VALUE_0", testing::utf8_to_native("inherited"));
    auto inherited = run_git({"-C", worktree, "config", "--get", "qel.probe"}, std::nullopt,
                             Duration::from_secs(30));
    ASSERT_TRUE(inherited) << to_string(inherited.error());
    EXPECT_EQ(*inherited, "inherited");
    const std::vector<EnvironmentChange> unset = {{"GIT_CONFIG_COUNT", std::nullopt}};
    auto removed = run_git({"-C", worktree, "config", "--get", "qel.probe"}, std::nullopt,
                           Duration::from_secs(30), unset);
    ASSERT_FALSE(removed);
    EXPECT_TRUE(std::holds_alternative<Nonzero>(removed.error())) << to_string(removed.error());
}

// The block a child starts with is kept between calls: a variable that the
// caller changes in between, to a value of the same length, still reaches
// the next git.
TEST_F(RunGitEnvironment, ACallerEnvironmentChangedBetweenCallsReachesTheNextGit) {
    const fs::path worktree = a();
    ScopedEnvVar count("GIT_CONFIG_COUNT", testing::utf8_to_native("1"));
    ScopedEnvVar key("GIT_CONFIG_KEY_0", testing::utf8_to_native("qel.probe"));
    ScopedEnvVar value("GIT_CONFIG_VALUE_0", testing::utf8_to_native("first"));
    for (const char* expected : {"first", "other", "other", "first"}) {
        value.set(testing::utf8_to_native(expected));
        auto seen = run_git({"-C", worktree, "config", "--get", "qel.probe"}, std::nullopt,
                            Duration::from_secs(30));
        ASSERT_TRUE(seen) << to_string(seen.error());
        EXPECT_EQ(*seen, expected);
    }
}

// Calls with changes of their own, in turn with calls without: each git
// sees its call's changes and no other call's, whichever block was kept.
TEST_F(RunGitEnvironment, CallsWithDifferentChangesInTurnEachGetTheirOwn) {
    const fs::path worktree = a();
    ScopedEnvVar count("GIT_CONFIG_COUNT", testing::utf8_to_native("1"));
    ScopedEnvVar key("GIT_CONFIG_KEY_0", testing::utf8_to_native("qel.probe"));
    ScopedEnvVar value("GIT_CONFIG_VALUE_0", testing::utf8_to_native("the caller's"));
    const std::vector<std::vector<EnvironmentChange>> sets = {
        {},
        {{"GIT_CONFIG_VALUE_0", "one"}},
        {{"GIT_CONFIG_VALUE_0", "two"}},
        {{"QEL_UNRELATED", "x"}, {"GIT_CONFIG_VALUE_0", "three"}},
        {{"GIT_CONFIG_VALUE_0", "four"}},
        {{"GIT_CONFIG_VALUE_0", "five"}},
    };
    const std::vector<std::string> expected = {"the caller's", "one",  "two",
                                               "three",        "four", "five"};
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < sets.size(); ++i) {
            // The middle round changes the caller's own value: every kept
            // block is then out of date.
            if (round == 1 && i == 0) {
                value.set(testing::utf8_to_native("the caller's, later"));
            }
            auto seen = run_git({"-C", worktree, "config", "--get", "qel.probe"}, std::nullopt,
                                Duration::from_secs(30), sets[i]);
            ASSERT_TRUE(seen) << to_string(seen.error());
            EXPECT_EQ(*seen, i == 0 && round > 0 ? "the caller's, later" : expected[i])
                << "round " << round << ", set " << i;
        }
    }
}

// git's messages in its English, the rest of the user's locale kept: a set
// LC_ALL is taken apart into the categories it stood for, LANGUAGE goes,
// LC_MESSAGES is C. Read by a program git starts, as a hook would see it.
TEST_F(RunGitEnvironment, OnlyTheLanguageOfMessagesIsSet) {
    const fs::path worktree = a();
    const auto locale_of_git = [&] {
        auto seen = run_git({"-C", worktree, "-c", "alias.locale=!env", "locale"}, std::nullopt,
                            Duration::from_secs(30));
        EXPECT_TRUE(seen) << to_string(seen.error());
        std::vector<std::string> kept;
        std::size_t at = 0;
        const std::string text = seen ? *seen : std::string();
        while (at < text.size()) {
            const std::size_t end = std::min(text.find('\n', at), text.size());
            const std::string line = text.substr(at, end - at);
            at = end + 1;
            if (line.starts_with("LC_") || line.starts_with("LANG")) {
                kept.push_back(line);
            }
        }
        std::sort(kept.begin(), kept.end());
        return kept;
    };
    std::vector<std::unique_ptr<ScopedEnvVar>> cleared;
    for (const char* name : {"LC_ALL", "LANG", "LANGUAGE", "LC_CTYPE", "LC_MESSAGES", "LC_COLLATE",
                             "LC_NUMERIC", "LC_TIME", "LC_MONETARY", "LC_PAPER", "LC_NAME",
                             "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"}) {
        cleared.push_back(std::make_unique<ScopedEnvVar>(name, std::nullopt));
    }
    {
        ScopedEnvVar lang("LANG", testing::utf8_to_native("de_DE.UTF-8"));
        ScopedEnvVar language("LANGUAGE", testing::utf8_to_native("de:fr"));
        ScopedEnvVar time("LC_TIME", testing::utf8_to_native("fr_FR.UTF-8"));
        EXPECT_EQ(locale_of_git(), (std::vector<std::string>{"LANG=de_DE.UTF-8", "LC_MESSAGES=C",
                                                             "LC_TIME=fr_FR.UTF-8"}));
    }
    ScopedEnvVar all("LC_ALL", testing::utf8_to_native("de_DE.UTF-8"));
    ScopedEnvVar messages("LC_MESSAGES", testing::utf8_to_native("de_DE.UTF-8"));
    EXPECT_EQ(locale_of_git(),
              (std::vector<std::string>{
                  "LC_ADDRESS=de_DE.UTF-8", "LC_COLLATE=de_DE.UTF-8", "LC_CTYPE=de_DE.UTF-8",
                  "LC_IDENTIFICATION=de_DE.UTF-8", "LC_MEASUREMENT=de_DE.UTF-8", "LC_MESSAGES=C",
                  "LC_MONETARY=de_DE.UTF-8", "LC_NAME=de_DE.UTF-8", "LC_NUMERIC=de_DE.UTF-8",
                  "LC_PAPER=de_DE.UTF-8", "LC_TELEPHONE=de_DE.UTF-8", "LC_TIME=de_DE.UTF-8"}));
}

TEST_F(RunGitEnvironment, AnImpossibleChangeIsASpawnFailureWithItsReason) {
    const fs::path worktree = a();
    const std::vector<EnvironmentChange> bad = {{"NAME=WITH_EQUALS", "x"}};
    auto result = run_git({"-C", worktree, "status"}, std::nullopt, Duration::from_secs(30), bad);
    ASSERT_FALSE(result);
    const auto* failed = std::get_if<SpawnFailed>(&result.error());
    ASSERT_NE(failed, nullptr) << to_string(result.error());
    EXPECT_EQ(failed->os_error, std::errc::invalid_argument);
}

// git holds index.lock while it checks files out; a smudge filter that
// sleeps keeps it there past the limit. Asked to stop, git removes the lock
// on its way out, and the next git in that clone works.
TEST_F(RunGitEnvironment, AGitStoppedAtItsLimitLeavesNoLockBehind) {
    testing::commit_file(a(), ".gitattributes", "*.slow filter=slow\n", "slow files");
    testing::commit_file(a(), "one.slow", "one\n", "a slow file");
    testing::git_ok(a(), {"config", "filter.slow.smudge", "sleep 30; cat"});
    testing::git_ok(a(), {"config", "filter.slow.clean", "cat"});
    fs::remove(a() / "one.slow");
    const fs::path worktree = a();
    const auto started = std::chrono::steady_clock::now();
    auto result = run_git({"-C", worktree, "checkout", "--", "one.slow"}, std::nullopt,
                          Duration::from_secs(1));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), GitError{Timeout{}});
    EXPECT_LT(took, std::chrono::seconds(20)) << "the sleeping filter was waited for";
    EXPECT_FALSE(fs::exists(a() / ".git" / "index.lock"));
    testing::git_ok(a(), {"config", "filter.slow.smudge", "cat"});
    auto next = run_git({"-C", worktree, "checkout", "--", "one.slow"}, std::nullopt,
                        Duration::from_secs(30));
    EXPECT_TRUE(next) << to_string(next.error());
    EXPECT_TRUE(fs::exists(a() / "one.slow"));
}

// Whether the process with this id has ended: gone, or a zombie that only
// waits for its new parent to reap it.
bool process_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return text.empty() || close == std::string::npos || text.substr(close + 2, 1) == "Z";
}

// A filter that ignores SIGTERM and holds none of git's pipes to the caller
// (its standard error goes elsewhere) outlives git, which ends on the stop
// request at once: the group is still killed at the end of the grace.
TEST_F(RunGitEnvironment, AHelperThatIgnoresTheStopRequestIsKilledAfterTheGrace) {
    const fs::path pid_file = dir_.path() / "filter.pid";
    testing::commit_file(a(), ".gitattributes", "*.slow filter=slow\n", "slow files");
    testing::commit_file(a(), "one.slow", "one\n", "a slow file");
    testing::git_ok(a(), {"config", "filter.slow.smudge",
                          "sh -c 'trap \"\" TERM; echo $$ >\"$0\"; exec sleep 60 2>/dev/null' " +
                              pid_file.string()});
    testing::git_ok(a(), {"config", "filter.slow.clean", "cat"});
    fs::remove(a() / "one.slow");
    const fs::path worktree = a();
    auto result = run_git({"-C", worktree, "checkout", "--", "one.slow"}, std::nullopt,
                          Duration::from_secs(1));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), GitError{Timeout{}});
    std::ifstream recorded(pid_file);
    pid_t filter = 0;
    ASSERT_TRUE(recorded >> filter) << "the filter never ran";
    // Killed before run_git returned; its new parent may take a moment to
    // reap it.
    bool ended = process_ended(filter);
    for (int i = 0; i < 40 && !ended; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ended = process_ended(filter);
    }
    EXPECT_TRUE(ended) << "the filter that ignores SIGTERM still runs";
    if (!ended) {
        ::kill(filter, SIGKILL);
    }
}

// The request to stop reaches git's whole group, not git alone: a filter
// that would end on SIGTERM gets it at the limit, when it can still tidy up,
// and not only the SIGKILL at the end of the grace. git itself forwards no
// signal to a smudge filter.
TEST_F(RunGitEnvironment, TheStopRequestReachesEveryProcessOfGitsGroup) {
    const fs::path marker = dir_.path() / "filter-was-asked";
    testing::commit_file(a(), ".gitattributes", "*.slow filter=slow\n", "slow files");
    testing::commit_file(a(), "one.slow", "one\n", "a slow file");
    // Short sleeps: a shell runs its trap only once the command it waits
    // for has ended.
    testing::git_ok(a(), {"config", "filter.slow.smudge",
                          "sh -c 'trap \": >\\\"$0\\\"; exit 1\" TERM; "
                          "while :; do sleep 0.05; done' " +
                              marker.string()});
    testing::git_ok(a(), {"config", "filter.slow.clean", "cat"});
    fs::remove(a() / "one.slow");
    const fs::path worktree = a();
    auto result = run_git({"-C", worktree, "checkout", "--", "one.slow"}, std::nullopt,
                          Duration::from_secs(1));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), GitError{Timeout{}});
    EXPECT_TRUE(fs::exists(marker)) << "the filter was killed without being asked to stop";
}

}  // namespace
}  // namespace qel
