#include <qel_sync/sync/pull.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include <qel_sync/sync/branch_name.hpp>
#include <qel_sync/text/utf8.hpp>

#include "commit_lookup.hpp"
#include "git_dir.hpp"
#include "git_runner.hpp"
#include "operation_in_progress.hpp"
#include "pull_lock.hpp"
#include "rebase_recovery.hpp"
#include "ref_files.hpp"
#include "run_steps.hpp"
#include "shown_path.hpp"
#include "sync_outcome.hpp"
#include "working_copy_state_file.hpp"

namespace qel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHeadsPrefix = "refs/heads/";

// git's die() shows control characters other than tab and line feed as '?',
// so that a hostile name cannot drive the terminal.
std::string as_git_shows_it(std::string_view name) {
    std::string shown = decode_utf8_lossy(name);
    for (char& c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7f) {
            c = '?';
        }
    }
    return shown;
}

GitError refusal(std::string_view branch, std::string_view why) {
    return Nonzero{"fatal: refusing to pull '" + as_git_shows_it(branch) +
                   "': " + std::string(why) + "\n"};
}

// Refuses what no pull may act on, before any git command runs.
std::optional<GitError> argument_refusal(std::string_view branch, const fs::path& worktree) {
    // The branch comes from outside. As a bare fetch argument, "--upload-pack=..."
    // would make git run a command and "a:b" would become a refspec that
    // overwrites a local ref, so anything git would not take as a branch name
    // stops here, before any command runs, with git's own wording.
    if (!is_valid_branch_name(branch)) {
        return Nonzero{"fatal: '" + as_git_shows_it(branch) + "' is not a valid branch name\n"};
    }
    // `git -C ""` stays in the current directory, so an empty path would
    // stash and rebase whatever repository the process happens to run in.
    if (worktree.empty()) {
        return Nonzero{"fatal: no working copy path given\n"};
    }
    // Cut short at the NUL, the path would name another directory.
    if (holds_nul(worktree)) {
        return Nonzero{"fatal: the working copy path holds a NUL byte\n"};
    }
    return std::nullopt;
}

// Where git keeps the working copy's state. Found on disk as git finds it,
// upwards from the path given (a directory below the top of the working
// copy included); for any other layout (a ".git" file this cannot read, a
// repository that is not found on disk) git is asked once.
Result<RepositoryPlace, GitError> find_repository(const GitRunner& git) {
    RepositoryPlace place = locate_repository(git.worktree());
    if (place.kind != RepositoryPlace::Kind::Unknown) {
        return place;
    }
    auto answer = git({"rev-parse", "--is-bare-repository", "--absolute-git-dir"});
    if (!answer) {
        return unexpected(std::move(answer).error());
    }
    const std::string_view text = *answer;
    const std::size_t line_end = text.find('\n');
    const std::string_view bare =
        line_end == std::string_view::npos ? text : text.substr(0, line_end);
    const std::string_view git_dir = line_end == std::string_view::npos
                                         ? std::string_view{}
                                         : trim_white_space(text.substr(line_end + 1));
    if ((bare != "true" && bare != "false") || git_dir.empty()) {
        return unexpected(GitError{Nonzero{"fatal: git did not name the git directory of '" +
                                           shown_path(git.worktree()) + "'\n"}});
    }
    place.kind = bare == "true" ? RepositoryPlace::Kind::Bare : RepositoryPlace::Kind::WorkingCopy;
    place.dirs = git_dirs_from(path_from_utf8(git_dir));
    return place;
}

// Why the checks stop a run: a refusal (nothing to do here, nothing
// changed, nothing recorded), or a git that failed while asked.
struct CheckStop {
    GitError error;
    bool refused = true;
};

// Empty when `ref` is `refs/heads/<branch>`; otherwise why the pull stops.
std::optional<CheckStop> branch_mismatch(std::string_view branch, std::string_view ref) {
    if (ref.starts_with(kHeadsPrefix) && ref.substr(kHeadsPrefix.size()) == branch) {
        return std::nullopt;
    }
    const std::string_view shown =
        ref.starts_with(kHeadsPrefix) ? ref.substr(kHeadsPrefix.size()) : ref;
    return CheckStop{
        refusal(branch, "the working copy has '" + as_git_shows_it(shown) + "' checked out")};
}

// Empty when HEAD is `refs/heads/<branch>`; otherwise what the caller
// should see. HEAD is read from the git directory where it is a plain file;
// git is asked where it is not (another ref store).
std::optional<CheckStop> head_mismatch(std::string_view branch, const GitRunner& git,
                                       const GitDirs& dirs) {
    const HeadFile head = read_head_file(dirs);
    if (head.kind == HeadFile::Kind::Branch) {
        return branch_mismatch(branch, head.value);
    }
    if (head.kind == HeadFile::Kind::Detached) {
        return CheckStop{refusal(branch, "the working copy has a detached HEAD")};
    }
    auto asked = git({"symbolic-ref", "--quiet", "HEAD"});
    if (!asked) {
        // With --quiet, a HEAD that is not a branch is an exit code and no
        // words; anything else (git missing, a time-out) is returned as it
        // came, since no pull could go on from there.
        const auto* nonzero = std::get_if<Nonzero>(&asked.error());
        if (nonzero != nullptr && trim_white_space(nonzero->stderr_text).empty()) {
            return CheckStop{refusal(branch, "the working copy has a detached HEAD")};
        }
        return CheckStop{std::move(asked).error(), false};
    }
    return branch_mismatch(branch, *asked);
}

// The fetch names the branch by its full ref name and says where it goes:
// a bare name would fetch a tag of the same name instead (and "tag" alone is
// fetch's keyword), and the remote-tracking branch would move only when the
// remote's configured refspec happens to cover it. The '+' lets it follow a
// branch that was rewritten on the remote, as the default refspec does (the
// sync's own fetch, in integrate_step.cpp, has none).
std::string fetch_refspec(std::string_view branch) {
    return "+refs/heads/" + std::string(branch) + ":refs/remotes/origin/" + std::string(branch);
}

std::string remote_ref(std::string_view branch) {
    return "refs/remotes/origin/" + std::string(branch);
}

// Whether the branch lacks the commit fetched into "origin/<branch>", so
// that a rebase has something to do. Equal ids answer without git; a branch
// ahead of the remote is told by git's ancestry check. When it cannot be
// told, the rebase runs, as it always did.
bool rebase_needed(const RunContext& run) {
    const std::string& head = run.report.head_before;
    const std::optional<std::string> fetched = commit_of(run.git, run.dirs, remote_ref(run.branch));
    if (!fetched || head.empty()) {
        return true;
    }
    if (*fetched == head) {
        return false;
    }
    // Exit 0: the fetched commit is in HEAD's history already.
    return !run.git({"merge-base", "--is-ancestor", *fetched, head});
}

// Moves the branch to the fetched commit when that only adds to it, with
// the working copy's changes left in place (see keep_local_changes_in_place
// in pull.hpp). False, with nothing changed, when the branch has commits of
// its own or git refuses: a change of the user's lies in the way.
bool fast_forward_in_place(const RunContext& run) {
    const std::optional<std::string> fetched = commit_of(run.git, run.dirs, remote_ref(run.branch));
    const std::string& head = run.report.head_before;
    if (!fetched || head.empty() || !run.git({"merge-base", "--is-ancestor", head, *fetched})) {
        return false;
    }
    // By commit id, so that no tag or branch of the same name is taken;
    // --no-autostash against merge.autoStash, which would bring back the
    // very stash this avoids.
    return run.git({"merge", "--ff-only", "--no-autostash", "--quiet", "--no-stat", *fetched})
        .has_value();
}

class StepRun {
  public:
    StepRun(RunKind kind, std::string_view branch, const fs::path& worktree,
            const PullBranchOptions& options, const SyncBranchOptions* sync)
        : kind_(kind),
          branch_(branch),
          options_(options),
          sync_(sync),
          git_(worktree, options.step_limit, options.git_environment, options.transfer_progress) {}

    SyncReport run() {
        // Checks: nothing is changed before every refusal has had its say.
        const auto started = Clock::now();
        std::optional<CheckStop> stop = checks();
        observe(PullStep::Checks, started);
        if (stop) {
            return checks_stopped(*std::move(stop));
        }

        // Held until the run ends, past the recording: two pulls at once
        // would run their git commands into each other's, one's recovery
        // aborting the rebase the other is running.
        auto lock = step(PullStep::Lock, [&] { return lock_pull(dirs_, shown_path(worktree())); });
        if (!lock) {
            return refusal_of(PullStep::Lock, std::move(lock).error());
        }
        git_.clear_index_lock_after_timeouts(dirs_.git_dir / "index.lock");

        if (auto stopped = step(PullStep::Recovery, [&] { return recover(); })) {
            return *std::move(stopped);
        }
        // A rebase whose state did not say which branch it was on could not
        // be checked before; with the rebase cleared, HEAD says it now.
        if (!head_checked_) {
            if (auto mismatch = head_mismatch(branch_, git_, dirs_)) {
                return checks_stopped(*std::move(mismatch));
            }
        }

        const std::string branch_ref = std::string(kHeadsPrefix) + std::string(branch_);
        report_.head_before = commit_of(git_, dirs_, branch_ref).value_or("");
        const RunContext context{branch_, git_, dirs_, options_.home, report_};

        if (kind_ == RunKind::Sync) {
            auto synced = sync_steps(context, *sync_, options_.on_step);
            report_.head_after = commit_of(git_, dirs_, "HEAD").value_or("");
            if (!synced) {
                return failed(synced.error().step, std::move(synced).error().error);
            }
            return succeeded();
        }

        GitResult fetched = kind_ == RunKind::SpecifiedPull ? stash_while_fetching() : fetch();
        if (!fetched) {
            report_.head_after = commit_of(git_, dirs_, "HEAD").value_or("");
            return failed(PullStep::Fetch, std::move(fetched).error());
        }

        if (kind_ == RunKind::Pull) {
            if (!rebase_needed(context)) {
                report_.head_after = report_.head_before;
                return succeeded();
            }
            // Reported as the rebase it stands for, and only when it did
            // the work: otherwise the stash and the rebase follow.
            const auto started = Clock::now();
            if (options_.keep_local_changes_in_place && fast_forward_in_place(context)) {
                observe(PullStep::Rebase, started);
                report_.head_after = commit_of(git_, dirs_, "HEAD").value_or("");
                return succeeded();
            }
            step(PullStep::Stash, [&] {
                stash();
                return 0;
            });
        }
        GitResult rebased = step(PullStep::Rebase, [&] { return rebase_onto_fetched(context); });
        report_.head_after = commit_of(git_, dirs_, "HEAD").value_or("");
        if (!rebased) {
            return failed(PullStep::Rebase, std::move(rebased).error());
        }
        return succeeded();
    }

  private:
    using Clock = std::chrono::steady_clock;

    const fs::path& worktree() const { return git_.worktree(); }

    void observe(PullStep which, Clock::time_point started) const {
        if (options_.on_step) {
            options_.on_step(which, Clock::now() - started);
        }
    }

    template <typename Step>
    std::invoke_result_t<Step&&> step(PullStep which, Step&& body) {
        const auto started = Clock::now();
        auto outcome = std::forward<Step>(body)();
        observe(which, started);
        return outcome;
    }

    // Every refusal, before the lock: the arguments, the repository, and
    // the branch checked out.
    std::optional<CheckStop> checks() {
        if (auto refused = argument_refusal(branch_, worktree())) {
            return CheckStop{*std::move(refused)};
        }
        auto place = find_repository(git_);
        if (!place) {
            return CheckStop{std::move(place).error(), false};
        }
        // A bare repository has no working copy: fetching into it would
        // change it, and a rebase there can only fail.
        if (place->kind == RepositoryPlace::Kind::Bare) {
            return CheckStop{refusal(branch_, shown_path(worktree()) +
                                                  " is a bare repository, with no working copy "
                                                  "to pull into")};
        }
        dirs_ = place->dirs;
        top_ = place->top;
        // A pull on another branch than the one checked out would rebase the
        // user's branch onto the wrong remote branch; a detached HEAD would
        // be moved while the branch itself stays behind. A rebase in
        // progress (an earlier pull's, which the recovery would abort, or
        // the user's) detaches HEAD, and its state names the branch instead.
        const Operation under_way = operation_in_progress(dirs_.git_dir);
        if (under_way == Operation::Rebase) {
            const std::optional<std::string> rebasing = rebase_head_name(dirs_.git_dir);
            if (!rebasing) {
                return std::nullopt;  // checked after the recovery
            }
            head_checked_ = true;
            return branch_mismatch(branch_, *rebasing);
        }
        // The user's own operation is what they have to end, and some
        // detach HEAD while they run (a bisect at each commit it tests):
        // the recovery names it, before the HEAD it leaves would be named.
        if (under_way != Operation::None) {
            return std::nullopt;
        }
        head_checked_ = true;
        return head_mismatch(branch_, git_, dirs_);
    }

    // What the recovery stops the run with, if anything.
    std::optional<SyncReport> recover() {
        const RecoveryOutcome recovery = recover_interrupted_pull(git_, dirs_, options_.home);
        report_.aborted_earlier_rebase = recovery.aborted;
        report_.set_aside_commit = recovery.set_aside_commit;
        if (recovery.blocking != Operation::None) {
            // The user's operation: nothing was changed.
            return refusal_of(PullStep::Recovery,
                              refusal(branch_, operation_in_progress_text(recovery.blocking,
                                                                          shown_path(worktree()))));
        }
        if (recovery.failure) {
            return failed(PullStep::Recovery, *recovery.failure);
        }
        return std::nullopt;
    }

    GitResult fetch() {
        const std::string refspec = fetch_refspec(branch_);
        return step(PullStep::Fetch, [&] { return git_({"fetch", "origin", refspec}); });
    }

    // The two-argument form stashes on every call, beside the fetch: the
    // stash touches only the working tree, the index and refs/stash, the
    // fetch only objects, FETCH_HEAD and the remote-tracking branch, and
    // each git takes its own lock files. Both have ended when this returns.
    GitResult stash_while_fetching() {
        Clock::duration stash_took{};
        const auto timed_stash = [this, &stash_took] {
            const auto started = Clock::now();
            stash();
            stash_took = Clock::now() - started;
        };
        std::optional<GitResult> fetched;
        {
            std::optional<std::jthread> stasher;
            try {
                stasher.emplace(timed_stash);
            } catch (const std::system_error&) {
                // No thread to be had (a process limit): one after the
                // other, as slow as that is, rather than no pull at all.
                timed_stash();
            }
            fetched.emplace(fetch());
        }
        if (options_.on_step) {
            options_.on_step(PullStep::Stash, stash_took);
        }
        return *std::move(fetched);
    }

    // Every outcome is ignored: with nothing to stash git says so, and
    // anything worse shows up in the fetch or the rebase. Whether an entry
    // was made is told by refs/stash moving.
    void stash() {
        const std::optional<std::string> before = commit_of(git_, dirs_, "refs/stash");
        (void)git_({"stash", "--include-untracked"});
        std::optional<std::string> after = commit_of(git_, dirs_, "refs/stash");
        if (after && after != before) {
            report_.stash_commit = std::move(after);
        }
    }

    SyncReport succeeded() {
        report_.result = PullResult{};
        record(GitResult(std::string()));
        return std::move(report_);
    }

    SyncReport failed(PullStep which, GitError error) {
        report_.failed_step = which;
        const GitResult outcome = GitResult(unexpected(error));
        report_.result = unexpected(std::move(error));
        // The two-argument form records its rebase's outcome alone.
        if (kind_ != RunKind::SpecifiedPull || which == PullStep::Rebase) {
            record(outcome);
        }
        return std::move(report_);
    }

    SyncReport checks_stopped(CheckStop stop) {
        return stop.refused ? refusal_of(PullStep::Checks, std::move(stop.error))
                            : failed(PullStep::Checks, std::move(stop.error));
    }

    // Changed nothing, and is not in the sync record; the working copy's
    // state says it was refused, except for a busy lock, whose holder
    // notes its own run.
    SyncReport refusal_of(PullStep which, GitError error) {
        report_.failed_step = which;
        report_.refused = true;
        report_.result = unexpected(std::move(error));
        if (which != PullStep::Lock) {
            note_state();
        }
        return std::move(report_);
    }

    void record(const GitResult& outcome) {
        step(PullStep::Record, [&] {
            record_sync_outcome(outcome, options_.home);
            note_state();
            return 0;
        });
    }

    // The working copy's own state (working_copy_state.hpp), which the
    // specified two-argument form leaves alone.
    void note_state() const {
        if (kind_ == RunKind::SpecifiedPull || dirs_.git_dir.empty()) {
            return;
        }
        note_run_in_state(dirs_.git_dir, top_.empty() ? worktree() : top_,
                          kind_ == RunKind::Sync ? "sync" : "pull", report_);
    }

    RunKind kind_;
    std::string_view branch_;
    const PullBranchOptions& options_;
    const SyncBranchOptions* sync_;
    GitRunner git_;
    GitDirs dirs_;
    fs::path top_;  // of the working copy, when found on disk
    bool head_checked_ = false;
    SyncReport report_;
};

}  // namespace

std::string_view step_name(PullStep step) {
    switch (step) {
        case PullStep::Checks:
            return "checks";
        case PullStep::Lock:
            return "lock";
        case PullStep::Recovery:
            return "recovery";
        case PullStep::Commit:
            return "commit";
        case PullStep::Stash:
            return "stash";
        case PullStep::Fetch:
            return "fetch";
        case PullStep::Rebase:
            return "rebase";
        case PullStep::Merge:
            return "merge";
        case PullStep::Push:
            return "push";
        case PullStep::Record:
            return "record";
    }
    return "?";
}

// A branch already at the fetched commit has nothing to rebase; git would
// only say so. Any other case, or one that cannot be told from the files,
// runs the rebase. A rebase that stops is marked as the pull's, so that the
// next pull may abort it.
GitResult rebase_onto_fetched(const RunContext& run) {
    const std::string target = "origin/" + std::string(run.branch);
    const std::optional<std::string> fetched =
        commit_of(run.git, run.dirs, "refs/remotes/" + target);
    const std::optional<std::string> branch_now =
        commit_of(run.git, run.dirs, std::string(kHeadsPrefix) + std::string(run.branch));
    if (fetched && fetched == branch_now) {
        return std::string();
    }
    GitResult rebased = run.git({"rebase", "-X", "theirs", target});
    if (operation_in_progress(run.dirs.git_dir) == Operation::Rebase) {
        mark_rebase_as_pulls(run.dirs.git_dir);
        run.report.rebase_left_stopped = true;
    }
    return rebased;
}

SyncReport run_steps(RunKind kind, std::string_view branch, const fs::path& worktree,
                     const PullBranchOptions& options, const SyncBranchOptions* sync) {
    return StepRun(kind, branch, worktree, options, sync).run();
}

PullReport pull_branch(std::string_view branch, const fs::path& worktree,
                       const PullBranchOptions& options) {
    return run_steps(RunKind::Pull, branch, worktree, options, nullptr);
}

PullResult pull_branch(std::string_view branch, const fs::path& worktree) {
    return run_steps(RunKind::SpecifiedPull, branch, worktree, PullBranchOptions{}, nullptr).result;
}

}  // namespace qel
