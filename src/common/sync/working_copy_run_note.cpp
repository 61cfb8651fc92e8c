#include <algorithm>
#include <utility>

#include "git_dir.hpp"
#include "sync_outcome.hpp"
#include "timestamp.hpp"
#include "working_copy_state_file.hpp"

namespace qel {

namespace {

namespace fs = std::filesystem;

bool copy_present(const fs::path& top, const std::string& copy) {
    return !copy.empty() && entry_exists(top / path_from_utf8(copy));
}

// Those kept from earlier syncs while their copy is there, then this sync's
// new ones. A conflict that needed no copy has nothing to keep it open: it
// stays until the next successful sync says what is open now.
std::vector<SyncConflict> still_open(const std::vector<SyncConflict>& kept,
                                     const std::vector<SyncConflict>& settled,
                                     const fs::path& top) {
    std::vector<SyncConflict> open;
    for (const SyncConflict& conflict : kept) {
        if (copy_present(top, conflict.copy)) {
            open.push_back(conflict);
        }
    }
    for (const SyncConflict& conflict : settled) {
        const bool known = std::any_of(open.begin(), open.end(), [&](const SyncConflict& other) {
            return other.path == conflict.path && other.copy == conflict.copy;
        });
        if (!known) {
            open.push_back(conflict);
        }
    }
    return open;
}

}  // namespace

void note_run_in_state(const fs::path& git_dir, const fs::path& top, std::string_view command,
                       const SyncReport& report) {
    const bool sync = command == "sync";
    (void)update_state_in(git_dir, [&](WorkingCopyState& state) {
        WorkingCopyAttempt attempt;
        attempt.time = now_rfc3339();
        attempt.command = std::string(command);
        if (report.result) {
            attempt.outcome = WorkingCopyAttempt::Outcome::Ok;
            state.last_success =
                WorkingCopySuccess{attempt.time, attempt.command, report.head_after};
            state.failing_since.reset();
            if (sync) {
                state.conflicts = still_open(state.conflicts, report.conflicts, top);
            }
        } else {
            attempt.outcome = report.refused ? WorkingCopyAttempt::Outcome::Refused
                                             : WorkingCopyAttempt::Outcome::Failed;
            attempt.reason = failure_reason(report.result.error());
            // A state written before this member existed knows only its
            // last attempt; that one's time is the earliest it can tell.
            const bool failed_before = state.last_attempt && state.last_attempt->outcome !=
                                                                 WorkingCopyAttempt::Outcome::Ok;
            if (!state.failing_since) {
                state.failing_since = failed_before ? state.last_attempt->time : attempt.time;
            }
            if (!report.refused) {
                attempt.failure_kind =
                    report.failure_kind.value_or(failure_kind_of(report.result.error()));
            }
        }
        // Only a sync that reached its commit knows what it left out.
        if (sync && (report.result || report.failed_step > PullStep::Commit)) {
            state.left_out = report.left_out;
        }
        state.last_attempt = std::move(attempt);
    });
}

}  // namespace qel
