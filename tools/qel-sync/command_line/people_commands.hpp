#pragma once

// The commands for settling conflicts and getting old versions back
// (conflicts, resolve, history, restore): their options on the command
// line, added to the tool's parser and read back after it parsed.

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include <qel_sync/result.hpp>

#include "command_line/options.hpp"

namespace qel::cli {

// -C's folder, or the current directory (as "."), as a path.
std::filesystem::path working_directory(const std::optional<std::string>& directory);

// After a resolve or a restore: one sync of `directory`, as `qel-sync
// sync -C <dir>` makes it, so that the change is committed and pushed; its
// exit code.
int sync_after(const std::optional<std::string>& directory, std::chrono::seconds timeout,
               const std::optional<std::string>& home, std::ostream& out, std::ostream& err);

class PeopleCommands {
  public:
    // Adds the four commands to `app`.
    explicit PeopleCommands(CLI::App& app);

    // The usage line of the command that was parsed, with its name; nothing
    // when none of these was.
    std::optional<std::pair<const char*, const CLI::App*>> parsed_usage() const;

    // The options of the command that was parsed, or the problem with them;
    // nothing when none of these was parsed.
    std::optional<Result<Command, std::string>> options() const;

    // --home of the parsed command, when given.
    std::optional<std::string> home() const;

  private:
    CLI::App* conflicts_;
    CLI::App* resolve_;
    CLI::App* history_;
    CLI::App* restore_;
    std::string directory_[4];
    std::string home_[4];
    bool json_[2] = {false, false};
    std::string resolve_file_;
    std::string keep_;
    bool undo_ = false;
    bool no_sync_[2] = {false, false};
    std::string timeout_[2] = {"30s", "30s"};
    std::string history_file_;
    bool deleted_ = false;
    std::string since_ = "30 days ago";
    std::string restore_file_;
    std::string at_;
    std::string version_;
    std::string to_;
};

}  // namespace qel::cli
