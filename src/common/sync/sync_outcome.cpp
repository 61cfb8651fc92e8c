#include "sync_outcome.hpp"

#include <qel_sync/sync/record.hpp>

#include <array>
#include <limits>
#include <type_traits>
#include <variant>

#include <qel_sync/git/git_words.hpp>
#include <qel_sync/tamber/home_dir.hpp>
#include <qel_sync/tamber/settings_store.hpp>
#include <qel_sync/text/utf8.hpp>

#include "timestamp.hpp"

namespace qel {

namespace {

constexpr std::array<std::uint64_t, 6> kBackoffSeconds = {60, 300, 900, 3600, 21600, 86400};

}  // namespace

bool is_missing_remote(const GitError& error) {
    const auto* nonzero = std::get_if<Nonzero>(&error);
    return nonzero != nullptr && is_remote_404(nonzero->stderr_text);
}

bool is_remote_404(std::string_view stderr_text) {
    return git_says(stderr_text, GitSaying::RemoteGone);
}

std::uint64_t retry_backoff(std::uint32_t failure_index) {
    if (failure_index >= kBackoffSeconds.size()) {
        return kBackoffSeconds.back();
    }
    return kBackoffSeconds[failure_index];
}

std::string failure_reason(const GitError& error) {
    if (is_missing_remote(error)) {
        return "remote-404";
    }
    return std::visit(
        [](const auto& alternative) -> std::string {
            using Alternative = std::decay_t<decltype(alternative)>;
            if constexpr (std::is_same_v<Alternative, SpawnFailed>) {
                return "spawn-failed";
            } else if constexpr (std::is_same_v<Alternative, Timeout>) {
                return "timeout";
            } else if constexpr (std::is_same_v<Alternative, Nonzero>) {
                return "nonzero: " + std::string(trim_white_space(alternative.stderr_text));
            } else {
                return "io: " + alternative.code.message();
            }
        },
        error);
}

void apply_sync_outcome(SyncSettings& settings, const GitResult& outcome, std::string_view now) {
    if (outcome.has_value()) {
        settings.consecutive_failures = 0;
        settings.last_failure_reason.reset();
        settings.last_failure_ts.reset();
        settings.next_retry_after_ts.reset();
        return;
    }

    const GitError& error = outcome.error();
    if (is_missing_remote(error)) {
        // No retry is scheduled: pulling again cannot help until someone
        // fixes the remote.
        settings.state = SyncState::Failing;
        settings.last_failure_reason = "remote-404";
        settings.last_failure_ts = std::string(now);
        return;
    }

    if (settings.consecutive_failures < std::numeric_limits<std::uint32_t>::max()) {
        ++settings.consecutive_failures;
    }
    settings.last_failure_ts = std::string(now);
    settings.last_failure_reason = failure_reason(error);
    const std::uint32_t failure_index = settings.consecutive_failures - 1;
    settings.next_retry_after_ts =
        timestamp_after(now, static_cast<std::int64_t>(retry_backoff(failure_index)));
}

RecordedOutcome record_sync_outcome(const GitResult& outcome,
                                    const std::optional<std::filesystem::path>& home) {
    RecordedOutcome recorded;
    recorded.record = home ? load_sync_settings_in(*home) : load_sync_settings();
    apply_sync_outcome(recorded.record, outcome, now_rfc3339());
    // Recording never fails the pull: a settings file that cannot be
    // written only loses this record, which the caller may tell.
    recorded.saved =
        home ? save_sync_settings_in(recorded.record, *home) : save_sync_settings(recorded.record);
    return recorded;
}

RecordedOutcome record_changed_sync_outcome(const GitResult& outcome,
                                            const std::optional<std::filesystem::path>& home) {
    const std::filesystem::path dir = home ? *home : home_dir();
    const std::optional<SyncSettings> stored = read_sync_settings_in(dir);
    RecordedOutcome recorded;
    recorded.record = stored.value_or(SyncSettings{});
    apply_sync_outcome(recorded.record, outcome, now_rfc3339());
    if (stored && recorded.record == *stored) {
        return recorded;
    }
    recorded.saved = save_sync_settings_in(recorded.record, dir);
    return recorded;
}

}  // namespace qel
