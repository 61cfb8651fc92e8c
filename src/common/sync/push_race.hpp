#pragma once

// Whether a push that git reports as failed was refused because origin's
// branch moved underneath it: another machine's push landed first, either
// before ours started (git's own check: not a fast-forward) or while ours
// was being received (the remote could not move the branch from the commit
// ours was based on). Such a push is settled by fetching, merging and
// pushing again; any other refusal (a hook that declines, permissions, a
// protected branch) is a failure.
//
// Only the status git prints for the pushed ref counts (" ! [rejected] ..."
// or " ! [remote rejected] ... (<reason>)"), never what the remote's hooks
// print ("remote: ..."), so that a hook cannot make its refusal look like a
// race. The remote's reason "failed to update ref" is also what a real
// server fault (a stale lock, a full disk) gives: the caller's bounded
// number of tries keeps that from looping.
//
// A pure function of git's standard error, any thread.

#include <string_view>

namespace qel {

bool push_lost_race(std::string_view git_stderr);

}  // namespace qel
