#include "sync_round.hpp"

#include <utility>

#include "commit_count.hpp"
#include "commit_lookup.hpp"
#include "push_step.hpp"

namespace qel {

namespace {

// Enough for a few machines pushing within the same seconds; a remote that
// moves more often than this is too busy to converge with anyway, and the
// next round tries again.
constexpr int kTries = 5;

bool push_lost_race(const GitError& error) {
    const auto* nonzero = std::get_if<Nonzero>(&error);
    if (nonzero == nullptr) {
        return false;
    }
    const std::string& text = nonzero->stderr_text;
    // The second form: another push moved the branch after the remote
    // advertised it and before it took the ref's lock ("cannot lock ref
    // ...: is at <a> but expected <b>", or its lock file still there).
    return (text.find("[rejected]") != std::string::npos &&
            (text.find("fetch first") != std::string::npos ||
             text.find("non-fast-forward") != std::string::npos)) ||
           (text.find("[remote rejected]") != std::string::npos &&
            text.find("cannot lock ref") != std::string::npos);
}

Result<void, RoundFailure> failed(PullStep step, GitError error) {
    return unexpected(RoundFailure{step, std::move(error)});
}

// Runs one step of the round and tells the observer how long it took.
template <typename Step>
auto timed(const RoundObserver& observe, PullStep which, Step&& body) {
    const auto started = std::chrono::steady_clock::now();
    auto outcome = std::forward<Step>(body)();
    if (observe) {
        observe(which, std::chrono::steady_clock::now() - started);
    }
    return outcome;
}

}  // namespace

Result<void, RoundFailure> run_sync_round(const GitRunner& git, const GitDirs& dirs,
                                          const RoundSettings& settings, SyncReport& report,
                                          const RoundObserver& observe) {
    const std::string branch_ref = "refs/heads/" + std::string(settings.branch);
    std::optional<GitError> last_push_refusal;
    bool last_try_raced_a_save = false;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        auto committed = timed(observe, PullStep::Commit,
                               [&] { return commit_local_changes(git, dirs, settings.commit); });
        if (!committed) {
            return failed(PullStep::Commit, std::move(committed).error());
        }
        if (committed->commit) {
            report.local_commit = committed->commit;
            report.committed_files += committed->files;
        }
        report.left_out = std::move(committed->left_out);

        auto origin = timed(observe, PullStep::Fetch,
                            [&] { return fetch_forward(git, dirs, settings.branch); });
        if (!origin) {
            return failed(PullStep::Fetch, std::move(origin).error());
        }
        const std::optional<std::string> head = commit_of(git, dirs, branch_ref);
        if (*origin && head && **origin != *head) {
            auto merge = [&]() -> Result<bool, GitError> {
                // Origin's commit already in the branch: nothing to merge.
                auto contained = is_ancestor(git, **origin, *head);
                if (!contained) {
                    return unexpected(std::move(contained).error());
                }
                if (*contained) {
                    return true;
                }
                auto behind = is_ancestor(git, *head, **origin);
                if (!behind) {
                    return unexpected(std::move(behind).error());
                }
                Merged merged{**origin, {}};
                if (!*behind) {
                    auto made = merge_in_object_store(git, dirs, *head, **origin,
                                                      settings.merge_message,
                                                      settings.naming);
                    if (!made) {
                        return unexpected(std::move(made).error());
                    }
                    merged = *std::move(made);
                }
                // Counted before the working copy moves, so that a count git
                // cannot give stops the round with nothing changed.
                auto incoming = count_commits(git, *head + ".." + **origin);
                if (!incoming) {
                    return unexpected(std::move(incoming).error());
                }
                auto moved = move_working_copy(git, merged.commit);
                if (!moved || !*moved) {
                    return moved;
                }
                report.pulled_commits += *incoming;
                report.conflicts.insert(report.conflicts.end(), merged.conflicts.begin(),
                                        merged.conflicts.end());
                return true;
            };
            auto moved = timed(observe, PullStep::Merge, merge);
            if (!moved) {
                return failed(PullStep::Merge, std::move(moved).error());
            }
            last_try_raced_a_save = !*moved;
            if (!*moved) {
                // A file the merge changes was saved after the commit:
                // commit it too and merge again. After the last try the
                // edit stays in the file for the next round.
                continue;
            }
        }

        auto pushed = timed(observe, PullStep::Push,
                            [&] { return push_if_ahead(git, dirs, settings.branch); });
        if (pushed) {
            report.pushed_commits += *pushed;
            return {};
        }
        if (!push_lost_race(pushed.error())) {
            return failed(PullStep::Push, std::move(pushed).error());
        }
        last_push_refusal = std::move(pushed).error();
    }
    if (last_push_refusal && !last_try_raced_a_save) {
        return failed(PullStep::Push, *std::move(last_push_refusal));
    }
    return {};
}

}  // namespace qel
