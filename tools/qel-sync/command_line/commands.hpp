#pragma once

// The commands. Each returns the tool's exit code (exit_codes.hpp);
// a FatalError from the settings store (no usable home directory) passes
// through to main, which reports it.

#include <iosfwd>
#include <optional>
#include <string>

#include "command_line/command_line.hpp"

namespace qel::cli {

// `home` is --home when given (ParsedCommandLine::home).
int run_pull(const PullOptions& options, const std::optional<std::string>& home, std::ostream& out,
             std::ostream& err);
int run_status(const StatusOptions& options, const std::optional<std::string>& home,
               std::ostream& out, std::ostream& err, bool colour);
int run_watch(const WatchOptions& options, const std::optional<std::string>& home,
              std::ostream& out, std::ostream& err);
int run_sync(const SyncOptions& options, const std::optional<std::string>& home, std::ostream& out,
             std::ostream& err);
// sync-now, pause, resume.
int run_steer(const SteerOptions& options, const std::optional<std::string>& home,
              std::ostream& out, std::ostream& err);

// Checks the setup and prints what to fix; exit code 0 only when nothing
// needs doing.
int run_doctor(const DoctorOptions& options, const std::optional<std::string>& home,
               std::ostream& out, std::ostream& err);

// Conflicts and history. conflicts: 0 when none is open, 1 when some are
// (or they could not be looked for). resolve and restore end with the
// sync's exit code unless --no-sync.
int run_conflicts(const ConflictsOptions& options, std::ostream& out, std::ostream& err);
int run_resolve(const ResolveOptions& options, const std::optional<std::string>& home,
                std::ostream& out, std::ostream& err);
int run_history(const HistoryOptions& options, std::ostream& out, std::ostream& err);
int run_restore(const RestoreOptions& options, const std::optional<std::string>& home,
                std::ostream& out, std::ostream& err);

// service add, list, remove.
int run_service(const ServiceOptions& options, std::ostream& out, std::ostream& err);

}  // namespace qel::cli
