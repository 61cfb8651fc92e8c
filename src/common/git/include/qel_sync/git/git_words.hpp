#pragma once

// git_words: the one place that reads git's messages. Every git run_git
// starts writes its own English whatever the user's locale (run_git.hpp),
// so the words below hold for every user; what a remote, ssh or curl adds
// (not translated by git) is read here too.
//
// Calling sequence: ask whether a message says one thing,
//
//     if (git_says(result.error(), GitSaying::MissingRemoteRef)) { ... }
//
// for a GitError (only a Nonzero says anything) or for text already in hand
// (a recorded failure reason). A message may say several things at once (ssh's
// "Permission denied" is followed by git's "hung up"): a caller that needs
// one verdict decides which wins. The rest reads what a message names (the
// paths add could not add; the kind of a merge-tree conflict) or drops
// git's advice from it. Pure functions of their arguments: no failure, any
// thread.

#include <string>
#include <string_view>
#include <vector>

#include <qel_sync/git/git_error.hpp>

namespace qel {

enum class GitSaying {
    // The remote could not be reached at all (a name that does not
    // resolve, a refused or dropped connection, a link gone mid-transfer,
    // a git stopped at its time limit, a path remote that is not there).
    NetworkAway,
    // A reached remote refused: credentials, permissions, a repository
    // that is not there or is none, a hook's refusal, a rewritten origin.
    RemoteRefused,
    // The hosting service says the repository behind the remote is gone
    // ("Repository not found", HTTP 404).
    RemoteGone,
    // A path that holds no repository ("does not appear to be a git
    // repository").
    NotARepository,
    // A hook on the remote declined the push.
    HookDeclined,
    // A fetch into a remote-tracking ref was refused as no fast-forward:
    // origin's branch was rewritten.
    RejectedNonFastForward,
    // A push refused because origin's branch moved underneath it (see
    // push_lost_race below).
    LostPushRace,
    // The branch asked for is not on the remote.
    MissingRemoteRef,
    // git refused to write over a change in the working copy.
    WouldBeOverwritten,
    // git refused because the index does not match a file ("not uptodate").
    NotUpToDate,
    // A rebase refused because of unstaged changes.
    UnstagedChanges,
    // git has no identity to make a commit with.
    NoIdentity,
    // ssh does not know the remote's host key yet.
    UnknownHostKey,
    // ssh wants a key it cannot use without asking.
    SshKeyRefused,
    // The remote asks for credentials over HTTP that nobody can give.
    CredentialsNeeded,
    // Any of the last three, or a plain "Permission denied": the remote
    // wants something of the user's (a key, a password, a host key
    // accepted) before it answers.
    AuthenticationNeeded,
    // Nothing is at the remote's address: a path or URL without a
    // repository, a host that answers 404, a directory that does not exist.
    NoRepositoryThere,
    // git's closing line after any failed transfer ("Could not read from
    // remote repository."), which says nothing of why: the line before it
    // does.
    CouldNotReadFromRemote,
};

bool git_says(std::string_view text, GitSaying what);
// False for every alternative but Nonzero, whose standard error is read.
bool git_says(const GitError& error, GitSaying what);

// Whether a push that git reports as failed was refused because origin's
// branch moved underneath it: another machine's push landed first, either
// before ours started (git's own check: not a fast-forward) or while ours
// was being received (the remote could not move the branch from the commit
// ours was based on). Such a push is settled by fetching, merging and
// pushing again; any other refusal (a hook that declines, permissions, a
// protected branch) is a failure.
//
// What counts is the status git prints for the pushed ref (" ! [rejected]
// ... (<reason>)" or " ! [remote rejected] ... (<reason>)"); the remote's
// own lines ("remote: ...", which its hooks may write too) count only beside
// a refusal that no hook made, so that a hook that declines cannot make its
// refusal look like a race, whatever it prints. The remote's reason "failed
// to update ref" is also what a real server fault (a stale lock, a full
// disk) gives: the caller's bounded number of tries keeps that from looping.
// The same as git_says(git_stderr, GitSaying::LostPushRace).
bool push_lost_race(std::string_view git_stderr);

// git's message without its advice: the lines it begins with "hint:",
// which tell a person at a terminal which git command to try next, not
// what happened.
std::string without_git_advice(std::string_view text);

// The paths `git add --ignore-errors` names as the ones it could not add
// (its lines "error: open("<path>"): <why>" and "error: unable to index
// file '<path>'"), in the order it names them; it adds the rest.
std::vector<std::string> paths_git_could_not_add(std::string_view git_stderr);

// The conflicts of `git merge-tree --messages -z` whose informational
// message explains where git put a side: by the message's type field, a
// stable string that git does not translate ("CONFLICT (file/directory)"
// and the like). Every other type is Other.
enum class MergeNote {
    // A file against a folder: git kept the folder and moved the file to
    // "<path>~<label>"; paths: the moved file, the original path.
    FileAndFolder,
    // Two kinds of entry at one path (a link and a file): one stays, the
    // other goes to "<path>~<label>"; paths: the path, the moved side.
    DistinctModes,
    // One file renamed to two names; paths: the original, ours, theirs.
    RenamedToTwoNames,
    // Added in a folder that the other side renamed; the first path is
    // where git suggests the file goes.
    DirectoryRenameSuggested,
    Other,
};
MergeNote merge_note_of(std::string_view type);

}  // namespace qel
