#include "pull_steps.hpp"

#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "commit_lookup.hpp"
#include "operation_in_progress.hpp"
#include "rebase_recovery.hpp"
#include "repository_checks.hpp"

namespace qel {

namespace fs = std::filesystem;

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

namespace {

// The names in git's NUL-separated output.
std::vector<std::string> nul_separated(std::string_view text) {
    std::vector<std::string> found;
    while (!text.empty()) {
        const std::size_t end = text.find('\0');
        if (end != 0) {
            found.emplace_back(text.substr(0, end));
        }
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return found;
}

// The lines of git's output.
std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> found;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        found.emplace_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return found;
}

// What a checkout from `from` towards `to` that was stopped had written,
// taken back: since the fast-forward refuses to start while a change of the
// user's lies on any path it writes, a file on such a path that is exactly
// what `to` holds (a file it added, now untracked; one it changed, now
// modified) or one it deleted (now missing) is the merge's, not the user's.
// Added files are removed, changed and deleted ones checked out from `from`
// again, so that no later stash takes them for the user's. A file that
// differs from both (saved since) stays as it is.
void take_back_a_stopped_checkout(const GitRunner& git, const fs::path& top,
                                  const std::string& from, const std::string& to) {
    const GitResult changed =
        git.bytes({"diff", "--no-renames", "--name-status", "-z", from, to, "--"}, std::nullopt);
    if (!changed || changed->empty()) {
        return;
    }
    // "<status>\0<path>\0" for each path the merge writes.
    std::map<std::string, char> merge_writes;
    const std::vector<std::string> fields = nul_separated(*changed);
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
        merge_writes[fields[i + 1]] = fields[i].empty() ? '?' : fields[i][0];
    }
    // GitArg only views its text and paths: they are kept here.
    std::vector<std::string> pathspecs;
    for (const auto& [name, kind] : merge_writes) {
        pathspecs.push_back(":(top,literal)" + name);
    }
    std::vector<GitArg> status = {"status", "--porcelain", "-z", "--untracked-files=all", "--"};
    status.insert(status.end(), pathspecs.begin(), pathspecs.end());
    const GitResult listed = git.bytes(status, std::nullopt);
    if (!listed) {
        return;
    }
    std::vector<std::string> added_or_changed;  // to compare with what `to` holds
    std::vector<std::string> deleted;
    for (const std::string& entry : nul_separated(*listed)) {
        if (entry.size() < 4) {
            continue;
        }
        const std::string name = entry.substr(3);
        const auto written = merge_writes.find(name);
        if (written == merge_writes.end()) {
            continue;
        }
        const std::string_view state = std::string_view(entry).substr(0, 2);
        if ((state == "??" && written->second == 'A') ||
            (state == " M" && written->second == 'M')) {
            added_or_changed.push_back(name);
        } else if (state == " D" && written->second == 'D') {
            deleted.push_back(name);
        }
    }
    std::vector<std::string> restore = deleted;
    if (!added_or_changed.empty()) {
        // The blobs git would have written, against the files as git would
        // store them (their clean filters applied), each list in one git.
        std::vector<std::string> specs;
        std::vector<fs::path> files;
        for (const std::string& name : added_or_changed) {
            specs.push_back(to + ":" + name);
            files.push_back(top / path_from_utf8(name));
        }
        std::vector<GitArg> wanted_args = {"rev-parse"};
        wanted_args.insert(wanted_args.end(), specs.begin(), specs.end());
        std::vector<GitArg> found_args = {"hash-object", "--"};
        found_args.insert(found_args.end(), files.begin(), files.end());
        const GitResult wanted = git(wanted_args);
        const GitResult found = git(found_args);
        const std::vector<std::string> want = wanted ? lines(*wanted) : std::vector<std::string>{};
        const std::vector<std::string> have = found ? lines(*found) : std::vector<std::string>{};
        if (want.size() == added_or_changed.size() && have.size() == added_or_changed.size()) {
            for (std::size_t i = 0; i < added_or_changed.size(); ++i) {
                if (want[i] != have[i]) {
                    continue;
                }
                if (merge_writes[added_or_changed[i]] == 'A') {
                    std::error_code ignored;
                    fs::remove(top / path_from_utf8(added_or_changed[i]), ignored);
                } else {
                    restore.push_back(added_or_changed[i]);
                }
            }
        }
    }
    if (!restore.empty()) {
        std::string specs;
        for (const std::string& name : restore) {
            specs += ":(top,literal)" + name + '\0';
        }
        (void)git.run(
            {"checkout", "--quiet", from, "--pathspec-from-file=-", "--pathspec-file-nul"},
            std::string_view(specs));
    }
}

}  // namespace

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
        take_back_a_stopped_checkout(run.git, top, head, *fetched);
    }
    return InPlace::Stopped;
}

namespace {

// The entry a stash made: told by refs/stash moving.
std::optional<std::string> entry_made(const GitRunner& git, const GitDirs& dirs,
                                      const std::optional<std::string>& before) {
    std::optional<std::string> after = commit_of(git, dirs, "refs/stash");
    return after && after != before ? after : std::nullopt;
}

}  // namespace

// Every outcome is ignored: with nothing to stash git says so, and anything
// worse shows up in the fetch or the rebase.
std::optional<std::string> stash_including_untracked(const GitRunner& git, const GitDirs& dirs) {
    const std::optional<std::string> before = commit_of(git, dirs, "refs/stash");
    (void)git({"stash", "--include-untracked"});
    return entry_made(git, dirs, before);
}

// The tracked changes, as git's autostash takes them, and the untracked
// files where there are any. `git stash --include-untracked` ends by
// cleaning every untracked file away, those created after it took its
// snapshot too (an editor's new file, saved during the stash), which no
// entry holds: so the untracked files go in by name, from a look taken
// right before, and only those are cleaned. A file created after that look
// stays where it is. Outcomes are ignored, as above.
std::optional<std::string> stash_changes(const GitRunner& git, const GitDirs& dirs) {
    const std::optional<std::string> before = commit_of(git, dirs, "refs/stash");
    std::string pathspecs;
    bool untracked = false;
    const GitResult status = git.bytes(
        {"status", "--porcelain", "-z", "--untracked-files=all", "--no-renames"}, std::nullopt);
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
    if (untracked) {
        (void)git.run({"stash", "push", "--include-untracked", "--pathspec-from-file=-",
                       "--pathspec-file-nul"},
                      std::string_view(pathspecs));
    } else {
        (void)git({"stash", "push"});
    }
    return entry_made(git, dirs, before);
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

}  // namespace qel
