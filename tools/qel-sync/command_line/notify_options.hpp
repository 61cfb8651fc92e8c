#pragma once

// The options of `watch` for telling a person: --notify, --no-notify,
// --notify-pending-after, --on-event, --on-event-arg and --on-event-timeout.

#include <string>
#include <vector>

#include <qel_sync/result.hpp>

#include "command_line/options.hpp"

namespace CLI {
class App;
}

namespace qel::cli {

// The options' raw values, as CLI11 fills them; `args` as take_hook_args
// read them for --on-event-arg.
struct NotifyArguments {
    bool notify = false;
    bool no_notify = false;
    std::string pending_after_text = "1h";
    std::string program;
    std::vector<std::string> args;
    bool args_given = false;
    std::string timeout_text = "60s";
};

void add_notify_options(CLI::App& command, NotifyArguments& into);

// The options, or the problem with them for a usage error.
Result<NotifyOptions, std::string> notify_options(const CLI::App& command,
                                                  const NotifyArguments& given);

// The part of the help text that explains them.
extern const char* const kNotifyHelp;

}  // namespace qel::cli
