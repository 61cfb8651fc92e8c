/*
 * Runs commit, fetch, merge and push as one loop that starts over from the commit when a race is
 * lost. A try ends early in two ways: the working copy could not be moved because a file was saved
 * meanwhile, or the push was refused because origin had advanced. Other errors leave at once with
 * the step they belong to. The report is filled along the way, so it also holds what earlier tries
 * achieved.
 */
#include "sync_round.hpp"

#include <charconv>

#include "commit_lookup.hpp"
#include "push_step.hpp"

namespace qel {

namespace {

namespace fs = std::filesystem;

// Enough for a few machines pushing within the same seconds; a remote that
// moves more often than this is too busy to converge with anyway, and the
// next round tries again.
constexpr int kTries = 5;

// Both parts are required: git writes "[remote rejected]" when the server itself declines, for
// example through a hook, and fetching again would not change that. Such an error ends the round
// as a push failure.
bool push_lost_race(const GitError& error) {
    const auto* nonzero = std::get_if<Nonzero>(&error);
    if (nonzero == nullptr) {
        return false;
    }
    const std::string& text = nonzero->stderr_text;
    return text.find("[rejected]") != std::string::npos &&
           (text.find("fetch first") != std::string::npos ||
            text.find("non-fast-forward") != std::string::npos);
}

// Counts the commits reachable from `to` but not from `from`. The number only feeds the report, so
// a failed git or unreadable output counts as 0 rather than stopping the round; from_chars stops
// at the newline after the digits.
std::size_t count_between(const fs::path& worktree, std::string_view from, std::string_view to,
                          Duration limit) {
    auto counted = run_git(
        {"-C", worktree, "rev-list", "--count", std::string(from) + ".." + std::string(to), "--"},
        std::nullopt, limit);
    std::size_t count = 0;
    if (counted) {
        (void)std::from_chars(counted->data(), counted->data() + counted->size(), count);
    }
    return count;
}

Result<void, RoundFailure> failed(RoundStep step, GitError error) {
    return unexpected(RoundFailure{step, std::move(error)});
}

}  // namespace

Result<void, RoundFailure> run_sync_round(const fs::path& worktree, const GitDirs& dirs,
                                          const RoundSettings& settings, SyncReport& report) {
    const Duration limit = settings.limit;
    const std::string branch_ref = "refs/heads/" + std::string(settings.branch);
    std::optional<GitError> last_push_refusal;
    bool last_try_raced_a_save = false;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        auto committed = commit_local_changes(worktree, dirs, settings.commit);
        if (!committed) {
            return failed(RoundStep::Commit, std::move(committed).error());
        }
        // A try with nothing to commit leaves the id of an earlier try's commit in place, while
        // the file count adds up over the tries. The left-out paths below are replaced instead,
        // since each commit step lists them anew.
        if (committed->commit) {
            report.local_commit = committed->commit;
            report.committed_files += committed->files;
        }
        report.left_out = std::move(committed->left_out);

        auto origin = fetch_forward(worktree, dirs, settings.branch, limit);
        if (!origin) {
            return failed(RoundStep::Fetch, std::move(origin).error());
        }
        const std::optional<std::string> head = commit_of(worktree, dirs, branch_ref, limit);
        // Without a commit on either side, or with both at the same one, there is nothing to merge
        // and the push step decides what remains.
        if (*origin && head && **origin != *head) {
            auto contained = is_ancestor(worktree, **origin, *head, limit);
            if (!contained) {
                return failed(RoundStep::Integrate, std::move(contained).error());
            }
            // Three cases follow. If the branch already contains origin's commit, nothing moves.
            // If the branch is merely behind, say at A with origin at C on top of it, the target
            // is C itself and no merge commit is made. If both have commits of their own, a merge
            // is built in the object store first, and the working copy is untouched until
            // move_working_copy.
            if (!*contained) {
                auto behind = is_ancestor(worktree, *head, **origin, limit);
                if (!behind) {
                    return failed(RoundStep::Integrate, std::move(behind).error());
                }
                Merged merged{**origin, {}};
                if (!*behind) {
                    auto made = merge_in_object_store(
                        worktree, *head, **origin, settings.merge_message, settings.naming, limit);
                    if (!made) {
                        return failed(RoundStep::Integrate, std::move(made).error());
                    }
                    merged = *std::move(made);
                }
                const std::size_t incoming = count_between(worktree, *head, **origin, limit);
                auto moved = move_working_copy(worktree, merged.commit, limit);
                if (!moved) {
                    return failed(RoundStep::Integrate, std::move(moved).error());
                }
                // Holds the result of the latest move, so a later successful move clears an
                // earlier race.
                last_try_raced_a_save = !*moved;
                if (!*moved) {
                    // A file the merge changes was saved after the commit:
                    // commit it too and merge again. After the last try the
                    // edit stays in the file for the next round.
                    continue;
                }
                // Added only once the move succeeded, so a merge discarded by a race is not
                // counted. A merge whose push then loses stays in the branch, which is why later
                // tries add to these values.
                report.pulled_commits += incoming;
                report.conflicts.insert(report.conflicts.end(), merged.conflicts.begin(),
                                        merged.conflicts.end());
            }
        }

        auto pushed = push_if_ahead(worktree, dirs, settings.branch, limit);
        if (pushed) {
            report.pushed_commits += *pushed;
            return {};
        }
        if (!push_lost_race(pushed.error())) {
            return failed(RoundStep::Push, std::move(pushed).error());
        }
        // Kept in case the tries run out; the next try fetches the commits that made the push
        // fail.
        last_push_refusal = std::move(pushed).error();
    }
    // Reached when no try finished. A refused push is reported unless the latest move raced a
    // save; in that case the round counts as a success, even if an earlier try had its push
    // refused.
    if (last_push_refusal && !last_try_raced_a_save) {
        return failed(RoundStep::Push, *std::move(last_push_refusal));
    }
    return {};
}

}  // namespace qel
