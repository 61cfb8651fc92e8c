#pragma once

// The text of what `qel-sync service add` writes: the systemd drop-in that
// gives one instance of the unit template its own command line, and the
// Task Scheduler task made from contrib/windows/qel-sync-task.xml (built
// into the tool) with the user and the command filled in. Pure text, the
// same on every platform, so that both are tested everywhere.

#include <string>
#include <string_view>
#include <vector>

namespace qel::cli {

// One word of an ExecStart= command line, read back by systemd as exactly
// `word` (systemd.service(5), "Command lines"): in double quotes, with "\"
// and "\"" escaped by a backslash, control characters as C escapes, "%"
// doubled (specifiers are expanded inside quotes too) and "$" doubled
// (environment variables are too).
std::string exec_start_word(std::string_view word);

// The drop-in: `[Service]`; empty `StateDirectory=` and
// `UnsetEnvironment=QEL_HOME`, which drop the template's home (`argv` names
// one with --home); an empty `ExecStart=` that drops the template's
// command, and the command `argv` (the program first, an absolute path).
std::string service_drop_in(const std::vector<std::string>& argv);

// One argument as CommandLineToArgvW and the C runtime read it back:
// quoted when it is empty or holds a space, tab or quote, with the
// backslashes before a quote (and before the closing quote) doubled.
std::string windows_argument(std::string_view argument);

// The task: the template with `user` (DOMAIN\name) in the trigger and the
// principal, `program` as the command and `arguments` (each read back by
// windows_argument's rule) after it, all XML-escaped.
std::string scheduled_task_xml(std::string_view user, std::string_view program,
                               const std::vector<std::string>& arguments);

// The Task Scheduler name of a working copy's task: "qel-sync " and its
// escaped path (unit_name.hpp) made windows_safe_name.
std::string scheduled_task_name(std::string_view escaped_path);

// The templates as built into the tool.
std::string_view scheduled_task_template();
std::string_view systemd_unit_template();

// The unit template with its ExecStart naming `program` in place of the
// path the sources give (/usr/local/bin/qel-sync), for a user whose
// systemd finds no installed template (a `cmake --install` to a prefix
// systemd does not read).
std::string systemd_unit_for(std::string_view program);

}  // namespace qel::cli
