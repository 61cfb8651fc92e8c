#pragma once

// `qel-sync service add|list|remove`: the words after `service`. `add`
// hands every option it does not take itself to `watch`, and checks them
// by parsing the watch's command line it will run, so that the service
// refuses at once what the watch would refuse at each start.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace qel::cli {

struct ServiceOptions {
    enum class Action { Add, List, Remove };
    Action action = Action::List;
    std::optional<std::string> directory;    // -C; the current directory when absent
    bool pull_only = false;                  // --pull-only: `watch` without --push
    std::vector<std::string> watch_options;  // the rest, for `watch`, in their order
};

// The options; nothing with `exit_code` set when parsing finished the job
// (help printed to `out`, or a usage error to `err`).
std::optional<ServiceOptions> parse_service_command_line(const std::vector<std::string>& args,
                                                         std::ostream& out, std::ostream& err,
                                                         int& exit_code);

// The watch's arguments after the program: `watch -C <directory> [--push]`
// and the options.
std::vector<std::string> service_watch_arguments(const ServiceOptions& options,
                                                 const std::string& directory);

}  // namespace qel::cli
