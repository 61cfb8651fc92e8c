#pragma once

// `qel-sync service add|list|remove`: the words after `service`. `add`
// hands every option it does not take itself to `watch`, and checks them
// by parsing the watch's command line it will run, so that the service
// refuses at once what the watch would refuse at each start.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "command_line/options.hpp"

namespace qel::cli {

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
