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
#include "local_changes_restore.hpp"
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
// that a rebase has something to do. Equal ids answer without git. A fetch
// that moved "origin/<branch>" (`tracked_before`, read before it) brought
// commits the branch has not integrated, so the rebase runs without asking;
// should they already be in HEAD's history (taken in by another way), the
// rebase finds nothing to do, as git's own does. Where the fetch brought
// nothing new, a branch ahead of the remote is told by git's ancestry
// check. When it cannot be told, the rebase runs, as it always did.
bool rebase_needed(const RunContext& run, const std::optional<std::string>& tracked_before) {
    const std::string& head = run.report.head_before;
    const std::optional<std::string> fetched = commit_of(run.git, run.dirs, remote_ref(run.branch));
    if (!fetched || head.empty()) {
        return true;
    }
    if (*fetched == head) {
        return false;
    }
    if (tracked_before && *tracked_before != *fetched) {
        return true;
    }
    // Exit 0: the fetched commit is in HEAD's history already.
    return !run.git({"merge-base", "--is-ancestor", *fetched, head});
}

// Runs `side` on a thread of its own while `main` runs on this one; both
// have ended when this returns. With no thread to be had (a process limit),
// one after the other, as slow as that is, rather than not at all.
template <typename Side, typename Main>
std::invoke_result_t<Main&> run_beside(Side& side, Main& main) {
    std::optional<std::jthread> thread;
    try {
        thread.emplace([&side] { side(); });
    } catch (const std::system_error&) {
        side();
    }
    return main();
}

// git's abbreviation of `commit` in this repository (its length, core.abbrev
// included, and longer where needed to be unique); the first seven digits
// when git cannot say.
std::string short_id(const GitRunner& git, const std::string& commit) {
    const GitResult said = git({"rev-parse", "--short", commit});
    const std::string_view text = said ? std::string_view(*said) : std::string_view();
    const std::string_view line = text.substr(0, text.find('\n'));
    return !line.empty() ? std::string(line) : commit.substr(0, 7);
}

// The commits of `after` that `before` did not have, not counting local
// commits that a rebase only moved (their changes are the same).
std::optional<std::size_t> new_commit_count(const GitRunner& git, const std::string& before,
                                            const std::string& after) {
    const GitResult counted =
        git({"rev-list", "--count", "--right-only", "--cherry-pick", before + "..." + after});
    if (!counted || counted->empty() ||
        counted->find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(std::stoull(*counted));
}

enum class InPlace {
    Moved,    // the branch is at the fetched commit, the changes where they were
    Refused,  // nothing changed: a rebase is needed, or a change of the user's lies in the way
    Stopped,  // git ended without finishing (the step limit): HEAD where it was
};

// The files `from`..`to` adds that stand untracked in the working copy
// exactly as `to` holds them: what a checkout towards `to` that was stopped
// had written, since the fast-forward refuses to start while an untracked
// file lies where it would write one. Removed, so that they are not taken
// for the user's. A file that differs (saved since) stays.
void remove_files_a_stopped_checkout_added(const GitRunner& git, const fs::path& top,
                                           const std::string& from, const std::string& to) {
    const auto names = [](std::string_view text) {
        std::vector<std::string> found;
        while (!text.empty()) {
            const std::size_t end = text.find('\0');
            if (end != 0) {
                found.emplace_back(text.substr(0, end));
            }
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        }
        return found;
    };
    const GitResult added = git.bytes(
        {"diff", "--no-renames", "--name-only", "-z", "--diff-filter=A", from, to}, std::nullopt);
    if (!added || added->empty()) {
        return;
    }
    // GitArg only views its text: the pathspecs are kept here.
    std::vector<std::string> pathspecs;
    for (const std::string& name : names(*added)) {
        pathspecs.push_back(":(top,literal)" + name);
    }
    std::vector<GitArg> status = {"status", "--porcelain", "-z", "--untracked-files=all", "--"};
    status.insert(status.end(), pathspecs.begin(), pathspecs.end());
    const GitResult listed = git.bytes(status, std::nullopt);
    if (!listed) {
        return;
    }
    std::vector<std::string> untracked;
    for (const std::string& entry : names(*listed)) {
        if (entry.starts_with("?? ")) {
            untracked.push_back(entry.substr(3));
        }
    }
    for (const std::string& name : untracked) {
        // The blob git would have written, against the file as git would
        // store it (its clean filter applied).
        const GitResult wanted = git({"rev-parse", "--verify", "--quiet", to + ":" + name});
        const fs::path file = top / path_from_utf8(name);
        const GitResult found = git({"hash-object", "--", file});
        if (wanted && found && *wanted == *found) {
            std::error_code ignored;
            fs::remove(file, ignored);
        }
    }
}

// Moves the branch to the fetched commit when that only adds to it, with
// the working copy's changes left in place (see keep_local_changes_in_place
// in pull.hpp). Refused, with nothing changed, when the branch has commits
// of its own or git refuses: a change of the user's lies in the way.
InPlace fast_forward_in_place(const RunContext& run, const fs::path& top, GitError& stopped) {
    const std::optional<std::string> fetched = commit_of(run.git, run.dirs, remote_ref(run.branch));
    const std::string& head = run.report.head_before;
    if (!fetched || head.empty()) {
        return InPlace::Refused;
    }
    // By commit id, so that no tag or branch of the same name is taken;
    // --no-autostash against merge.autoStash, which would bring back the
    // very stash this avoids. --ff-only refuses a branch with commits of
    // its own before it changes anything.
    GitResult merged =
        run.git({"merge", "--ff-only", "--no-autostash", "--quiet", "--no-stat", *fetched});
    if (merged) {
        return InPlace::Moved;
    }
    // git's refusal (a change in the way) is an exit code before anything
    // is written; a merge that did not end on its own may have written
    // part of origin's files, which a stash would take for the user's.
    if (std::holds_alternative<Nonzero>(merged.error())) {
        return InPlace::Refused;
    }
    stopped = std::move(merged).error();
    if (!top.empty()) {
        remove_files_a_stopped_checkout_added(run.git, top, head, *fetched);
    }
    return InPlace::Stopped;
}

class StepRun {
  public:
    StepRun(RunKind kind, std::string_view branch, const fs::path& worktree,
            const PullBranchOptions& options, const SyncBranchOptions* sync)
        : kind_(kind),
          branch_(branch),
          options_(options),
          sync_(sync),
          git_(worktree, options.step_limit, options.git_environment) {}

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

        // Read before the fetch moves it.
        const std::optional<std::string> tracked_before =
            kind_ == RunKind::Pull ? commit_of(git_, dirs_, remote_ref(branch_)) : std::nullopt;
        GitResult fetched = kind_ == RunKind::SpecifiedPull ? stash_while_fetching()
                            : kind_ == RunKind::Pull        ? fetch_beside_look()
                                                            : fetch();
        if (!fetched) {
            report_.head_after = commit_of(git_, dirs_, "HEAD").value_or("");
            return failed(PullStep::Fetch, std::move(fetched).error());
        }

        if (kind_ == RunKind::Pull) {
            if (!rebase_needed(context, tracked_before)) {
                report_.head_after = report_.head_before;
                return succeeded();
            }
            // Reported as the rebase it stands for, and only when it did
            // the work: otherwise the stash and the rebase follow.
            const auto started = Clock::now();
            if (options_.keep_local_changes_in_place) {
                GitError stopped = Timeout{};
                const InPlace moved = fast_forward_in_place(context, top(), stopped);
                if (moved != InPlace::Refused) {
                    observe(PullStep::Rebase, started);
                    report_.head_after = commit_of(git_, dirs_, "HEAD").value_or("");
                }
                if (moved == InPlace::Moved) {
                    return succeeded();
                }
                // A stash and a rebase would meet the same slow checkout
                // and take the limit again, and the stash would hold what
                // the stopped merge wrote.
                if (moved == InPlace::Stopped) {
                    report_.fast_forward_stopped = true;
                    return failed(PullStep::Rebase, std::move(stopped));
                }
            }
            step(PullStep::Stash, [&] {
                stash_changes();
                return 0;
            });
        }
        GitResult rebased = step(PullStep::Rebase, [&] { return rebase_onto_fetched(context); });
        report_.head_after = commit_of(git_, dirs_, "HEAD").value_or("");
        if (!rebased) {
            return failed(PullStep::Rebase, std::move(rebased).error());
        }
        if (kind_ == RunKind::Pull && options_.restore_local_changes && report_.stash_commit) {
            report_.restore = step(PullStep::Restore, [&] {
                return restore_local_changes(git_, top(), *report_.stash_commit);
            });
        }
        return succeeded();
    }

  private:
    using Clock = std::chrono::steady_clock;

    const fs::path& worktree() const { return git_.worktree(); }

    // The top of the working copy: found on disk by the checks, else asked
    // of git once; empty when git cannot say.
    const fs::path& top() {
        if (top_.empty()) {
            if (const GitResult said = git_({"rev-parse", "--show-toplevel"})) {
                top_ = path_from_utf8(*said);
            }
        }
        return top_;
    }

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
        if (options_.describe_commits && kind_ == RunKind::Pull && report_.set_aside_commit) {
            report_.set_aside_short = short_id(git_, *report_.set_aside_commit);
        }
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
        auto timed_stash = [this, &stash_took] {
            const auto started = Clock::now();
            stash();
            stash_took = Clock::now() - started;
        };
        auto fetching = [this] { return fetch(); };
        GitResult fetched = run_beside(timed_stash, fetching);
        if (options_.on_step) {
            options_.on_step(PullStep::Stash, stash_took);
        }
        return fetched;
    }

    // Beside the fetch, which touches none of what they read: a look at the
    // working copy, which tells the stash whether untracked files are to
    // be taken, and HEAD as it was abbreviated (objects the fetch brings
    // could make a longer abbreviation unique only in the rarest of cases,
    // and git's own pull abbreviates after it). Their time is hidden in the
    // fetch's.
    GitResult fetch_beside_look() {
        auto look = [this] {
            // No optional locks: a look must not take the index from a git
            // the user runs.
            const GitResult status = git_({"--no-optional-locks", "status", "--porcelain", "-z",
                                           "--untracked-files=all", "--no-renames"});
            untracked_seen_ = !status || status->starts_with("?? ") ||
                              status->find(std::string_view("\0?? ", 4)) != std::string::npos;
            if (options_.describe_commits && !report_.head_before.empty()) {
                report_.head_before_short = short_id(git_, report_.head_before);
            }
        };
        auto fetching = [this] { return fetch(); };
        return run_beside(look, fetching);
    }

    // What the caller shows of a successful pull: the new HEAD abbreviated
    // and the count of new commits, beside each other (both only read).
    void describe() {
        if (!options_.describe_commits || kind_ != RunKind::Pull) {
            return;
        }
        if (report_.head_after.empty()) {
            return;
        }
        if (report_.head_after == report_.head_before) {
            report_.head_after_short = report_.head_before_short.empty()
                                           ? short_id(git_, report_.head_after)
                                           : report_.head_before_short;
            report_.new_commits = 0;
            return;
        }
        auto abbreviate = [this] { report_.head_after_short = short_id(git_, report_.head_after); };
        auto counting = [this] {
            return report_.head_before.empty()
                       ? std::nullopt
                       : new_commit_count(git_, report_.head_before, report_.head_after);
        };
        report_.new_commits = run_beside(abbreviate, counting);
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

    // The options form's stash: the tracked changes, as git's autostash
    // takes them, and the untracked files where there are any. `git stash
    // --include-untracked` ends by cleaning every untracked file away,
    // those created after it took its snapshot too (an editor's new file,
    // saved during the stash), which no entry holds: so the untracked files
    // go in by name, from a look taken right before, and only those are
    // cleaned. A file created after that look stays where it is.
    void stash_changes() {
        const std::optional<std::string> before = commit_of(git_, dirs_, "refs/stash");
        std::string pathspecs;
        bool untracked = false;
        if (untracked_seen_) {
            const GitResult status =
                git_.bytes({"status", "--porcelain", "-z", "--untracked-files=all", "--no-renames"},
                           std::nullopt);
            std::string_view rest = status ? std::string_view(*status) : std::string_view();
            while (rest.size() > 3) {
                const std::size_t end = rest.find('\0');
                const std::string_view entry = rest.substr(0, end);
                untracked = untracked || entry.starts_with("?? ");
                pathspecs += ":(top,literal)";
                pathspecs += entry.substr(3);
                pathspecs += '\0';
                rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            }
        }
        if (untracked) {
            (void)git_.run({"stash", "push", "--include-untracked", "--pathspec-from-file=-",
                            "--pathspec-file-nul"},
                           std::string_view(pathspecs));
        } else {
            (void)git_({"stash", "push"});
        }
        std::optional<std::string> after = commit_of(git_, dirs_, "refs/stash");
        if (after && after != before) {
            report_.stash_commit = std::move(after);
        }
    }

    SyncReport succeeded() {
        report_.result = PullResult{};
        describe();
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
            // The two-argument form writes the record after every
            // rebase, as it always has.
            if (kind_ == RunKind::SpecifiedPull) {
                record_sync_outcome(outcome, options_.home);
            } else {
                record_changed_sync_outcome(outcome, options_.home);
            }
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
    // The look beside the fetch found untracked files (or could not tell).
    bool untracked_seen_ = true;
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
        case PullStep::Restore:
            return "restore";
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
