#pragma once

// The commands. Each returns the tool's exit code (exit_codes.hpp);
// a FatalError from the settings store (no usable home directory) passes
// through to main, which reports it.

#include <iosfwd>

#include "command_line.hpp"

namespace qel::cli {

int run_pull(const PullOptions& options, std::ostream& out, std::ostream& err);
int run_status(const StatusOptions& options, std::ostream& out, std::ostream& err, bool colour);
int run_watch(const WatchOptions& options, std::ostream& out, std::ostream& err);
int run_sync(const SyncOptions& options, std::ostream& out, std::ostream& err);
// sync-now, pause, resume.
int run_steer(const SteerOptions& options, std::ostream& out, std::ostream& err);

}  // namespace qel::cli
