#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/sync/record.hpp>
#include <qel_sync/tamber/settings_error.hpp>
#include <qel_sync/tamber/sync_settings.hpp>

namespace qel {

// What a recording left: the save's outcome (success too when nothing
// needed writing), and the record as the outcome made it, which the file
// holds exactly when `saved` succeeded.
struct RecordedOutcome {
    IoStatus saved;
    SyncSettings record;
};

// Loads the settings, records a run's outcome (clears the failure fields
// on success; counts, stamps and schedules a retry on failure; marks the
// state "failing" for a missing remote) and saves them, in `home`, or where
// home_dir() says when none is given. A failed save fails nothing: it is
// only reported back. Only home_dir() may throw.
RecordedOutcome record_sync_outcome(
    const GitResult& outcome, const std::optional<std::filesystem::path>& home = std::nullopt);

// As record_sync_outcome, except that a stored record the outcome leaves
// as it is (a success after a success) is not written again: an up-to-date
// pull then writes and flushes nothing. A missing or damaged file is
// written, as there.
RecordedOutcome record_changed_sync_outcome(const GitResult& outcome,
                                            const std::optional<std::filesystem::path>& home);

// The change record_sync_outcome makes to a loaded record, with the failure
// time `now` given by the caller.
void apply_sync_outcome(SyncSettings& settings, const GitResult& outcome, std::string_view now);

// failure_reason: record.hpp.

// True when git's standard error says the remote repository does not exist.
bool is_remote_404(std::string_view stderr_text);
// True when `error` is git saying so: the failures recorded as "remote-404".
bool is_missing_remote(const GitError& error);

// The delay in seconds before the next attempt after a failure.
std::uint64_t retry_backoff(std::uint32_t failure_index);

}  // namespace qel
