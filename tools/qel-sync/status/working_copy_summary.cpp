#include "status/working_copy_summary.hpp"

#include <set>
#include <span>
#include <system_error>
#include <vector>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/sync/working_copy_state.hpp>

#include "output/error_text.hpp"
#include "status/status_conflicts.hpp"
#include "watch/watch_presence.hpp"
#include "watch/working_copy_claim.hpp"

namespace qel::cli {

namespace {

namespace fs = std::filesystem;

constexpr Duration kGitLimit = Duration::from_secs(10);

// The NUL-separated fields of git's -z output.
std::vector<std::string> fields_of(const std::string& text) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            fields.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return fields;
}

// The paths of the changes waiting, or git's words when it cannot tell.
// --no-optional-locks: status only looks, so it must not take the index
// lock a running sync may need.
Result<std::size_t, std::string> changes_waiting(const fs::path& worktree) {
    const std::vector<GitArg> status_args{"-C",
                                          worktree,
                                          "--no-optional-locks",
                                          "status",
                                          "--porcelain=v1",
                                          "-z",
                                          "--untracked-files=all"};
    auto status = run_git(std::span<const GitArg>(status_args), std::nullopt, kGitLimit);
    if (!status) {
        return unexpected(one_line(plain_words(status.error())));
    }
    std::set<std::string> paths;
    const std::vector<std::string> entries = fields_of(*status);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& entry = entries[i];
        if (entry.size() > 3) {
            paths.insert(entry.substr(3));
        }
        // A rename or copy is followed by the path it came from.
        if (!entry.empty() && (entry[0] == 'R' || entry[0] == 'C')) {
            ++i;
        }
    }
    // Without an upstream there is nothing to compare with: only the
    // working copy's own changes wait.
    const std::vector<GitArg> diff_args{"-C",   worktree,      "--no-optional-locks",
                                        "diff", "--name-only", "-z",
                                        "HEAD", "@{upstream}", "--"};
    if (auto diff = run_git(std::span<const GitArg>(diff_args), std::nullopt, kGitLimit)) {
        for (std::string& path : fields_of(*diff)) {
            paths.insert(std::move(path));
        }
    }
    return paths.size();
}

std::optional<std::uint32_t> watch_of(const fs::path& worktree, const fs::path& home) {
    if (const std::optional<std::uint32_t> pid = watch_of_working_copy(worktree)) {
        return pid;
    }
    return running_watch(home);
}

}  // namespace

std::string_view condition_name(Condition condition) {
    switch (condition) {
        case Condition::Missing:
            return "missing";
        case Condition::Unknown:
            return "unknown";
        case Condition::Failing:
            return "failing";
        case Condition::Conflicts:
            return "conflicts";
        case Condition::Paused:
            return "paused";
        case Condition::ChangesWaiting:
            return "changes-waiting";
        case Condition::NotSyncedYet:
            return "not-synced-yet";
        default:
            return "in-step";
    }
}

bool needs_person(Condition condition) {
    switch (condition) {
        case Condition::Missing:
        case Condition::Unknown:
        case Condition::Failing:
        case Condition::Conflicts:
            return true;
        default:
            return false;
    }
}

WorkingCopySummary summarize_working_copy(const ListedWorkingCopy& listed) {
    WorkingCopySummary summary;
    summary.worktree = listed.worktree;
    summary.home = listed.home;
    summary.paused = watch_paused(listed.home);
    std::error_code error;
    if (!fs::is_directory(listed.worktree, error) || !working_copy_git_dir(listed.worktree)) {
        summary.condition = Condition::Missing;
        return summary;
    }
    const WorkingCopyState state = read_working_copy_state(listed.worktree);
    summary.watch_pid = watch_of(listed.worktree, listed.home);
    if (state.last_success) {
        summary.last_success = state.last_success->time;
    }
    if (summary.watch_pid && !summary.paused) {
        summary.next_check = state.next_check;
    }
    summary.open_conflicts = conflicts_to_show(listed.worktree, state).size();
    const bool failing =
        state.last_attempt && state.last_attempt->outcome != WorkingCopyAttempt::Outcome::Ok;
    if (failing) {
        summary.failing_since =
            state.failing_since ? *state.failing_since : state.last_attempt->time;
    }
    auto changes = changes_waiting(listed.worktree);
    if (changes) {
        summary.changes_waiting = *changes;
    } else {
        summary.problem = changes.error();
    }

    if (!changes) {
        summary.condition = Condition::Unknown;
    } else if (failing) {
        summary.condition = Condition::Failing;
    } else if (summary.open_conflicts > 0) {
        summary.condition = Condition::Conflicts;
    } else if (summary.paused) {
        summary.condition = Condition::Paused;
    } else if (*changes > 0) {
        summary.condition = Condition::ChangesWaiting;
    } else if (!state.last_attempt) {
        summary.condition = Condition::NotSyncedYet;
    } else {
        summary.condition = Condition::InStep;
    }
    return summary;
}

}  // namespace qel::cli
