// --notify, --no-notify, --notify-pending-after, --on-event, --on-event-arg
// and --on-event-timeout as the command line hands them to `watch`.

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

std::optional<NotifyOptions> notify_of(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    const ParsedCommandLine parsed = parse_command_line(args, out, err);
    if (!parsed.command) {
        return std::nullopt;
    }
    return std::get<WatchOptions>(*parsed.command).notify;
}

// The usage error's first line; its last must send the person to the help
// of the command they gave.
std::string problem_of(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    const ParsedCommandLine parsed = parse_command_line(args, out, err);
    EXPECT_FALSE(parsed.command.has_value());
    EXPECT_EQ(parsed.exit_code, 2);
    const std::string text = err.str();
    EXPECT_TRUE(text.ends_with("Run 'qel-sync " + args.front() + " --help' for more.\n")) << text;
    return text.substr(0, text.find('\n'));
}

TEST(NotifyOptions, DefaultsLeaveTheDesktopToTheSessionBusAndWaitAnHour) {
    const auto notify = notify_of({"watch", "--push"});
    ASSERT_TRUE(notify);
    EXPECT_EQ(notify->desktop, std::nullopt);
    EXPECT_EQ(notify->pending_after, 1h);
    EXPECT_TRUE(notify->on_event.empty());
    EXPECT_EQ(notify->on_event_timeout, 60s);
}

TEST(NotifyOptions, TheEventHookIsTheProgramAndItsArgumentsInTheOrderGiven) {
    const auto notify = notify_of({"watch", "--push", "--on-event", "tell", "--on-event-arg", "a b",
                                   "--on-change", "other", "--on-change-arg=-c",
                                   "--on-event-arg=-x", "--on-event-arg=", "--on-event-timeout",
                                   "5m", "--notify-pending-after", "30m", "--no-notify"});
    ASSERT_TRUE(notify);
    EXPECT_EQ(notify->on_event, (std::vector<std::string>{"tell", "a b", "-x", ""}));
    EXPECT_EQ(notify->on_event_timeout, 5min);
    EXPECT_EQ(notify->pending_after, 30min);
    EXPECT_EQ(notify->desktop, false);
    EXPECT_EQ(notify_of({"watch", "--notify"})->desktop, true);
}

struct Refused {
    std::vector<std::string> args;
    const char* problem;
};

TEST(NotifyOptions, MistakesAreUsageErrors) {
    for (const Refused& c : std::vector<Refused>{
             {{"watch", "--notify", "--no-notify"},
              "qel-sync: --notify and --no-notify contradict each other"},
             {{"watch", "--on-event-arg", "x"}, "qel-sync: --on-event-arg needs --on-event"},
             {{"watch", "--on-event", "p", "--on-event-arg", "-x"},
              "qel-sync: --on-event-arg: '-x' starts with '-'; write --on-event-arg=-x for "
              "a value that does"},
             {{"watch", "--notify-pending-after", "soon"},
              "qel-sync: --notify-pending-after: 'soon' is no duration; give a whole number "
              "above 0 and s, m or h, as in 30m, 1h"},
             {{"pull", "--on-event-arg", "x"},
              "qel-sync: The following argument was not expected: --on-event-arg"},
             {{"conflicts", "--on-event-arg", "x"},
              "qel-sync: The following argument was not expected: --on-event-arg"},
         }) {
        EXPECT_EQ(problem_of(c.args), c.problem) << c.args.back();
    }
}

}  // namespace
}  // namespace qel::cli
