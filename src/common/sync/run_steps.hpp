#pragma once

// The one list of steps that a pull and a sync run (pull.hpp names them),
// and the places where a sync's own steps plug into it. The list itself
// (the engine that runs it, times each step and records the outcome) is in
// pull.cpp; the checks before it in repository_checks.hpp; the pull's own
// steps in pull_steps.hpp; the sync's steps in sync_branch.cpp, each one
// call of the list.

#include <filesystem>
#include <optional>
#include <string_view>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/sync/pull.hpp>
#include <qel_sync/sync/sync_branch.hpp>

#include "git_dir.hpp"
#include "git_runner.hpp"
#include "sync_round.hpp"

namespace qel {

// What every step of one run works with.
struct RunContext {
    std::string_view branch;
    const GitRunner& git;
    const GitDirs& dirs;
    const std::optional<std::filesystem::path>& home;  // of the sync record; absent: QEL_HOME
    SyncReport& report;
};

enum class RunKind {
    SpecifiedPull,  // pull_branch(branch, worktree): stashes always, records the rebase only
    Pull,           // pull_branch with options
    Sync,           // sync_branch
};

// Runs the steps of `kind`; `sync` is given exactly for a sync.
SyncReport run_steps(RunKind kind, std::string_view branch, const std::filesystem::path& worktree,
                     const PullBranchOptions& options, const SyncBranchOptions* sync);

// The rebase of the branch onto "origin/<branch>" with "-X theirs", when the
// branch lacks the fetched commit; a rebase that stops is marked as the
// pull's and reported as left stopped.
GitResult rebase_onto_fetched(const RunContext& run);

// The sync's own steps (sync_branch.cpp), in place of the pull's stash,
// fetch and rebase: commit, fetch, merge and push, run again within the
// same call when a save or another machine's push raced them
// (sync_round.hpp). Returns the step that stopped it with its error.
Result<void, RoundFailure> sync_steps(const RunContext& run, const SyncBranchOptions& options,
                                      const PullBranchOptions::StepObserver& observe);

}  // namespace qel
