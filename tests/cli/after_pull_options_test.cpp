// --on-change, --on-change-arg, --on-change-timeout and --json as the
// command line hands them to `pull` and `watch`.

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "command_line/command_line.hpp"

namespace qel::cli {
namespace {

using namespace std::chrono_literals;

AfterPullOptions after_of(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    const ParsedCommandLine parsed = parse_command_line(args, out, err);
    EXPECT_TRUE(parsed.command.has_value()) << err.str();
    if (!parsed.command) {
        return {};
    }
    if (const auto* pull = std::get_if<PullOptions>(&*parsed.command)) {
        return pull->after;
    }
    return std::get<WatchOptions>(*parsed.command).pull.after;
}

TEST(AfterPullOptions, TheHookIsTheProgramAndItsArgumentsInTheOrderGiven) {
    const AfterPullOptions after =
        after_of({"watch", "-C", "dir", "--on-change", "deploy", "--on-change-arg", "first arg",
                  "--every", "1m", "--on-change-arg=-v", "--on-change-arg", "",
                  "--on-change-arg=-x", "main", "--on-change-timeout", "5m", "--json"});
    EXPECT_EQ(after.on_change, (std::vector<std::string>{"deploy", "first arg", "-v", "", "-x"}));
    EXPECT_EQ(after.on_change_timeout, 5min);
    EXPECT_TRUE(after.json);
}

// `--on-change-arg=` is an empty argument; the word after it stays what it
// was (CLI11 alone drops the empty value and takes the next word instead).
TEST(AfterPullOptions, AnEmptyValueWithEqualsIsAnEmptyArgument) {
    std::ostringstream out;
    std::ostringstream err;
    const ParsedCommandLine parsed =
        parse_command_line({"pull", "--on-change", "tool", "--on-change-arg=", "--json", "-C",
                            "dir", "--on-change-arg=", "main"},
                           out, err);
    ASSERT_TRUE(parsed.command.has_value()) << err.str();
    const auto& pull = std::get<PullOptions>(*parsed.command);
    EXPECT_EQ(pull.after.on_change, (std::vector<std::string>{"tool", "", ""}));
    EXPECT_TRUE(pull.after.json);
    EXPECT_EQ(pull.directory, std::optional<std::string>("dir"));
    EXPECT_EQ(pull.branch, std::optional<std::string>("main"));
}

// A value that starts with '-' is written with '=', as the help says: without
// it, `--on-change-arg -C /tmp` would hand the hook -C and pull /tmp as a
// branch.
TEST(AfterPullOptions, AValueStartingWithADashNeedsTheEqualsForm) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"pull", "--on-change", "tool", "--on-change-arg", "-C", "/tmp"},
             {"watch", "--on-change", "tool", "--on-change-arg", "--json"},
             {"pull", "--on-change", "tool", "--on-change-arg", "-"},
         }) {
        std::ostringstream out;
        std::ostringstream err;
        const ParsedCommandLine parsed = parse_command_line(args, out, err);
        EXPECT_FALSE(parsed.command.has_value()) << ::testing::PrintToString(args);
        EXPECT_EQ(parsed.exit_code, 2) << ::testing::PrintToString(args);
        EXPECT_EQ(err.str().rfind("qel-sync: --on-change-arg: '" + args[4] +
                                      "' starts with '-'; write --on-change-arg=" + args[4] +
                                      " for a value that does\n",
                                  0),
                  0u)
            << err.str();
    }
}

TEST(AfterPullOptions, DefaultsToNoHookAMinuteAndLines) {
    const AfterPullOptions after = after_of({"pull"});
    EXPECT_TRUE(after.on_change.empty());
    EXPECT_EQ(after.on_change_timeout, 60s);
    EXPECT_FALSE(after.json);
    EXPECT_TRUE(after_of({"pull", "--json"}).json);
    EXPECT_EQ(after_of({"pull", "--on-change", "make"}).on_change,
              std::vector<std::string>{"make"});
}

TEST(AfterPullOptions, MistakesAreUsageErrors) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"pull", "--on-change-arg", "x"},
             {"watch", "--on-change-timeout", "5m"},
             {"pull", "--on-change", "make", "--on-change-timeout", "5"},
             {"watch", "--on-change", "make", "--on-change-timeout", "0s"},
             {"pull", "--on-change", ""},
             {"pull", "--on-change"},
             {"status", "--on-change", "make"},
             {"status", "--on-change-arg=x"},
             {"sync", "--on-change-arg", "x"},
             {"pull", "--on-change", "make", "--on-change-arg"},
         }) {
        std::ostringstream out;
        std::ostringstream err;
        const ParsedCommandLine parsed = parse_command_line(args, out, err);
        EXPECT_FALSE(parsed.command.has_value()) << ::testing::PrintToString(args);
        EXPECT_EQ(parsed.exit_code, 2) << ::testing::PrintToString(args);
        EXPECT_EQ(err.str().rfind("qel-sync: ", 0), 0u) << err.str();
    }
}

}  // namespace
}  // namespace qel::cli
