#pragma once

// The platform's service manager for `qel-sync service`: systemd's user
// manager through `systemctl --user` (service_manager_systemd.cpp), or
// Task Scheduler through `schtasks` (service_manager_win32.cpp), each
// found on PATH. What they run and write is service_definition.hpp's text;
// their own output goes to the tool's as it comes.
//
// Failures: the message is printed to `err` and the exit code returned
// (kExitFailure). An add the manager refuses leaves the files as they were
// (an earlier add's drop-in, the template) except the record's home, which
// remove leaves too; one whose service is set up but fails to start leaves
// it set up, for the manager's status to say why.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace qel::cli {

struct ServiceTarget {
    std::filesystem::path worktree;  // the working copy's top, absolute
    std::string path_text;           // service_path_text(worktree)
    std::string escaped;             // escaped_unit_path(path_text)
    std::filesystem::path home;      // service_home_path(worktree)
    std::filesystem::path program;   // this tool's own file
};

// `watch_args` are the watch's arguments after the program, its --home
// (target.home) among them.
int add_service(const ServiceTarget& target, const std::vector<std::string>& watch_args,
                std::ostream& out, std::ostream& err);
int list_services(std::ostream& out, std::ostream& err);
int remove_service(const ServiceTarget& target, std::ostream& out, std::ostream& err);

// This tool's own file (/proc/self/exe, GetModuleFileNameW).
std::optional<std::filesystem::path> own_program();

// The program `name` in an absolute entry of PATH (".exe" added on
// Windows); nothing when none has it.
std::optional<std::filesystem::path> program_on_path(const std::string& name);

// Runs `program` with `args` to its end, its output relayed; true when it
// exited with 0, else the reason printed to `err`.
bool run_manager(const std::filesystem::path& program, const std::vector<std::string>& args,
                 std::ostream& out, std::ostream& err);

}  // namespace qel::cli
