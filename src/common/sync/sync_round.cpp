#include "sync_round.hpp"

#include <chrono>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <qel_sync/git/git_words.hpp>

#include "commit_count.hpp"
#include "commit_lookup.hpp"
#include "push_retry_pause.hpp"
#include "push_step.hpp"

namespace qel {

namespace {

// Enough for a few machines pushing within the same seconds; a remote that
// moves more often than this is too busy to converge with anyway, and the
// next round tries again.
constexpr int kTries = 5;

bool lost_race(const GitError& error) {
    const auto* nonzero = std::get_if<Nonzero>(&error);
    return nonzero != nullptr && push_lost_race(nonzero->stderr_text);
}

struct FetchResult {
    Result<std::optional<std::string>, GitError> outcome;
    std::chrono::nanoseconds took{};
};

// A fetch on a thread of its own, joined on every way out. Where the
// system refuses the thread, the fetch runs on the calling thread when its
// result is asked for.
class BesideFetch {
  public:
    BesideFetch(const GitRunner& git, const GitDirs& dirs, std::string_view branch)
        : git_(git), dirs_(dirs), branch_(branch) {
        try {
            thread_ = std::thread([this] { result_ = fetch(); });
        } catch (const std::system_error&) {
            // result() fetches instead.
        }
    }
    BesideFetch(const BesideFetch&) = delete;
    BesideFetch& operator=(const BesideFetch&) = delete;
    ~BesideFetch() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    FetchResult result() {
        if (thread_.joinable()) {
            thread_.join();
        }
        if (!result_) {
            result_ = fetch();
        }
        return *std::move(result_);
    }

  private:
    FetchResult fetch() const {
        const auto started = std::chrono::steady_clock::now();
        auto fetched = fetch_forward(git_, dirs_, branch_);
        return FetchResult{std::move(fetched), std::chrono::steady_clock::now() - started};
    }

    const GitRunner& git_;
    const GitDirs& dirs_;
    std::string_view branch_;
    std::optional<FetchResult> result_;
    std::thread thread_;
};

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
    PauseDraws draws;
    int push_retries = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        // The first fetch needs nothing of the commit (it moves only
        // "origin/<branch>"), so it runs beside it: a sync with nothing to
        // do then costs the longer of the two gits, not both. A later try
        // fetches because the push lost, after its own commit.
        std::optional<BesideFetch> beside;
        if (attempt == 0) {
            beside.emplace(git, dirs, settings.branch);
        }
        auto committed = timed(observe, PullStep::Commit,
                               [&] { return commit_local_changes(git, dirs, settings.commit); });
        std::optional<FetchResult> fetched_beside;
        if (beside) {
            fetched_beside = beside->result();
            beside.reset();
        }
        if (!committed) {
            return failed(PullStep::Commit, std::move(committed).error());
        }
        if (committed->commit) {
            report.local_commit = committed->commit;
            report.committed_files += committed->files;
        }
        report.left_out = std::move(committed->left_out);

        auto origin = fetched_beside ? *std::move(fetched_beside) : [&] {
            const auto started = std::chrono::steady_clock::now();
            auto fetched = fetch_forward(git, dirs, settings.branch);
            return FetchResult{std::move(fetched), std::chrono::steady_clock::now() - started};
        }();
        if (observe) {
            observe(PullStep::Fetch, origin.took);
        }
        if (!origin.outcome) {
            return failed(PullStep::Fetch, std::move(origin.outcome).error());
        }
        const std::optional<std::string>& origin_commit = *origin.outcome;
        const std::optional<std::string> head = commit_of(git, dirs, branch_ref);
        if (origin_commit && head && *origin_commit != *head) {
            auto merge = [&]() -> Result<bool, GitError> {
                // Origin's commit already in the branch: nothing to merge.
                auto contained = is_ancestor(git, *origin_commit, *head);
                if (!contained) {
                    return unexpected(std::move(contained).error());
                }
                if (*contained) {
                    return true;
                }
                auto behind = is_ancestor(git, *head, *origin_commit);
                if (!behind) {
                    return unexpected(std::move(behind).error());
                }
                Merged merged{*origin_commit, {}};
                if (!*behind) {
                    auto made = merge_in_object_store(git, dirs, *head, *origin_commit,
                                                      settings.merge_message, settings.naming);
                    if (!made) {
                        return unexpected(std::move(made).error());
                    }
                    merged = *std::move(made);
                }
                // Counted before the working copy moves, so that a count git
                // cannot give stops the round with nothing changed.
                auto incoming = count_commits(git, *head + ".." + *origin_commit);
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
        if (!lost_race(pushed.error())) {
            return failed(PullStep::Push, std::move(pushed).error());
        }
        last_push_refusal = std::move(pushed).error();
        if (attempt + 1 < kTries) {
            const std::chrono::milliseconds pause = push_retry_pause(++push_retries, draws.next());
            if (settings.pause_before_push_retry) {
                settings.pause_before_push_retry(pause);
            } else {
                std::this_thread::sleep_for(pause);
            }
        }
    }
    if (last_push_refusal && !last_try_raced_a_save) {
        return failed(PullStep::Push, *std::move(last_push_refusal));
    }
    return {};
}

}  // namespace qel
