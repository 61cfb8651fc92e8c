#pragma once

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
// refusal look like a race, whatever it prints. The remote's reason "failed to update ref" is also what a real
// server fault (a stale lock, a full disk) gives: the caller's bounded
// number of tries keeps that from looping.
//
// A pure function of git's standard error, any thread.

#include <string_view>

namespace qel {

bool push_lost_race(std::string_view git_stderr);

}  // namespace qel
