#pragma once

// The options `pull` and `watch` share for what follows each pull:
// --on-change, --on-change-arg, --on-change-timeout and --json.

#include <string>
#include <vector>

#include <qel_sync/result.hpp>

#include "command_line/options.hpp"

namespace CLI {
class App;
}

namespace qel::cli {

// The options' raw values, as CLI11 fills them; `args` as
// take_on_change_args read them.
struct AfterPullArguments {
    std::string program;
    std::vector<std::string> args;
    bool args_given = false;
    std::string timeout_text = "60s";
    bool json = false;
};

void add_after_pull_options(CLI::App& command, AfterPullArguments& into);

// The options, or the problem with them for a usage error.
Result<AfterPullOptions, std::string> after_pull_options(const CLI::App& command,
                                                         const AfterPullArguments& given);

// The part of the help text that explains them.
extern const char* const kAfterPullHelp;

}  // namespace qel::cli
