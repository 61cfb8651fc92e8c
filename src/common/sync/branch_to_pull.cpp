#include <qel_sync/sync/checked_out_branch.hpp>

#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include <qel_sync/text/utf8.hpp>

#include "git_dir.hpp"
#include "git_runner.hpp"
#include "operation_in_progress.hpp"
#include "rebase_recovery.hpp"
#include "ref_files.hpp"
#include "shown_path.hpp"

namespace qel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHeadsPrefix = "refs/heads/";

std::optional<std::string> branch_of_ref(std::string_view ref) {
    if (ref.starts_with(kHeadsPrefix) && ref.size() > kHeadsPrefix.size()) {
        return std::string(ref.substr(kHeadsPrefix.size()));
    }
    return std::nullopt;
}

NoBranchToPull because(std::string why) {
    NoBranchToPull none;
    none.why = std::move(why);
    return none;
}

// A ref name as words can show it: control characters become '?', so that
// a hostile name cannot drive the terminal.
std::string shown_ref(std::string_view ref) {
    std::string shown = decode_utf8_lossy(ref);
    for (char& c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            c = '?';
        }
    }
    return shown;
}

// The git directory, from the files where they tell it, else from git.
std::optional<fs::path> git_dir_of(const GitRunner& git, const RepositoryPlace& place) {
    if (place.kind == RepositoryPlace::Kind::WorkingCopy) {
        return place.dirs.git_dir;
    }
    const GitResult said = git({"rev-parse", "--absolute-git-dir"});
    if (!said || said->empty()) {
        return std::nullopt;
    }
    return path_from_utf8(*said);
}

// HEAD holds no branch. A pull that stopped in its rebase left HEAD
// detached, and the branch being rebased is the one the next pull takes up
// (its recovery aborts the rebase first); an operation of the user's that
// detaches HEAD (a bisect at each commit it tests) is what the user has to
// end; a plain detached HEAD has to become a branch again, since a pull of
// a named branch refuses a detached HEAD too.
Result<std::string, NoBranchToPull> detached(const GitRunner& git, const RepositoryPlace& place,
                                             const fs::path& worktree) {
    const std::optional<fs::path> git_dir = git_dir_of(git, place);
    const Operation under_way = git_dir ? operation_in_progress(*git_dir) : Operation::None;
    if (under_way == Operation::Rebase) {
        if (const std::optional<std::string> ref = rebase_head_name(*git_dir)) {
            if (std::optional<std::string> branch = branch_of_ref(*ref)) {
                return std::move(*branch);
            }
        }
    }
    if (under_way == Operation::Bisect) {
        return unexpected(because(
            "a bisect is under way (HEAD is detached at the commit it tests), so there is no "
            "checked-out branch to pull; end it with `git bisect reset` and pull again"));
    }
    if (under_way != Operation::None) {
        return unexpected(because("HEAD is detached and " +
                                  operation_in_progress_text(under_way, shown_path(worktree))));
    }
    return unexpected(
        because("HEAD is detached, so there is no checked-out branch to pull; check out "
                "the branch to pull and pull again"));
}

}  // namespace

Result<std::string, NoBranchToPull> branch_to_pull(const fs::path& worktree, Duration limit,
                                                   std::vector<EnvironmentChange> git_environment) {
    const GitRunner git(worktree, limit, std::move(git_environment));
    // Most of the time HEAD is a plain file naming a branch, and reading it
    // spares each pull a git process; anything else is git's to tell.
    const RepositoryPlace place = locate_repository(worktree);
    if (place.kind == RepositoryPlace::Kind::WorkingCopy) {
        const HeadFile head = read_head_file(place.dirs);
        if (head.kind == HeadFile::Kind::Branch) {
            if (std::optional<std::string> branch = branch_of_ref(head.value)) {
                return std::move(*branch);
            }
        }
        if (head.kind == HeadFile::Kind::Detached) {
            return detached(git, place, worktree);
        }
    }
    // Not --short: where a tag shares the branch's name, git shortens to
    // "heads/<branch>", which names no branch.
    const GitResult asked = git({"symbolic-ref", "--quiet", "HEAD"});
    if (asked) {
        if (std::optional<std::string> branch = branch_of_ref(*asked)) {
            return std::move(*branch);
        }
        if (!asked->empty()) {
            return unexpected(because("HEAD names " + shown_ref(*asked) +
                                      ", which is not a branch; name the branch"));
        }
        return unexpected(because("git named no branch for HEAD"));
    }
    // --quiet: a detached HEAD is exit code 1 with nothing on standard
    // error; anything else is git's failure, in its words.
    const auto* nonzero = std::get_if<Nonzero>(&asked.error());
    if (nonzero == nullptr || !nonzero->stderr_text.empty()) {
        return unexpected(NoBranchToPull{{}, std::move(asked).error()});
    }
    return detached(git, place, worktree);
}

}  // namespace qel
