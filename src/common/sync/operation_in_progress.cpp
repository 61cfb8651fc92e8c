/*
 * Tells which git operation is unfinished by testing for the state files git leaves in its
 * directory, and words that answer for the user. The tests run in a fixed order and the first hit
 * wins, because several of these files can exist at once. Nothing is written and git is not run.
 */
#include "operation_in_progress.hpp"

#include <cstddef>

#include <qel_sync/platform/file_read.hpp>

#include "git_dir.hpp"

namespace qel {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxTodoSize = std::size_t{1} << 20;

// A cherry-pick or revert of several commits keeps its "sequencer" after
// the one that stopped is resolved; its to-do list says which of the two.
Operation sequencer_operation(const fs::path& git_dir) {
    // Without this test, a directory with no sequencer would fall through to CherryPick.
    if (!entry_exists(git_dir / "sequencer")) {
        return Operation::None;
    }
    const auto todo = read_whole_file(git_dir / "sequencer" / "todo", kMaxTodoSize);
    // The space after the command makes the whole word match, in its long or short form. A list
    // that cannot be read, or that starts otherwise, counts as a cherry-pick.
    if (todo && (todo->starts_with("revert ") || todo->starts_with("r "))) {
        return Operation::Revert;
    }
    return Operation::CherryPick;
}

}  // namespace

Operation operation_in_progress(const fs::path& git_dir) {
    // Rebase comes first: one that stopped on a conflict can leave CHERRY_PICK_HEAD as well, and
    // would otherwise be taken for a cherry-pick.
    if (entry_exists(git_dir / "rebase-merge")) {
        return Operation::Rebase;
    }
    if (entry_exists(git_dir / "rebase-apply")) {
        // `git am` and the apply kind of rebase share this directory; the "applying" file marks
        // `git am`.
        return entry_exists(git_dir / "rebase-apply" / "applying") ? Operation::Am
                                                                   : Operation::Rebase;
    }
    if (entry_exists(git_dir / "MERGE_HEAD")) {
        return Operation::Merge;
    }
    if (entry_exists(git_dir / "CHERRY_PICK_HEAD")) {
        return Operation::CherryPick;
    }
    if (entry_exists(git_dir / "REVERT_HEAD")) {
        return Operation::Revert;
    }
    // Asked after the two HEAD files, which name the commit being worked on now; the sequencer
    // covers the gap once that one is resolved.
    if (const Operation sequence = sequencer_operation(git_dir); sequence != Operation::None) {
        return sequence;
    }
    // Last, since a bisect can span other operations, and those have to be finished first.
    if (entry_exists(git_dir / "BISECT_LOG")) {
        return Operation::Bisect;
    }
    return Operation::None;
}

// `shown_dir` goes into the text unchanged, so callers pass it ready for display.
std::string operation_in_progress_text(Operation operation, std::string_view shown_dir) {
    const std::string where = " in progress in " + std::string(shown_dir) + "; ";
    switch (operation) {
        // None leaves the switch and gives an empty string.
        case Operation::None:
            break;
        case Operation::Rebase:
            return "a rebase is" + where +
                   "finish it with `git rebase --continue` or abort it with `git rebase --abort`";
        case Operation::Am:
            return "`git am` is" + where +
                   "finish it with `git am --continue` or abort it with `git am --abort`";
        case Operation::Merge:
            return "a merge is" + where +
                   "finish it with `git commit` or abort it with `git merge --abort`";
        case Operation::CherryPick:
            return "a cherry-pick is" + where +
                   "finish it with `git cherry-pick --continue` or abort it with "
                   "`git cherry-pick --abort`";
        case Operation::Revert:
            return "a revert is" + where +
                   "finish it with `git revert --continue` or abort it with `git revert --abort`";
        case Operation::Bisect:
            return "a bisect is" + where + "end it with `git bisect reset`";
    }
    return {};
}

}  // namespace qel
