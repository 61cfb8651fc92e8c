#pragma once

// Which kind of failure a sync met, told by git's words: one a network
// brings back by itself (no connection, no name resolution, a time-out),
// after which a watch asks the remote cheaply each period and syncs as soon
// as it answers; or one that needs a person (credentials, a remote that is
// gone, rewritten history, a refusing hook), for which the recorded retry
// schedule holds. The table of git's texts lives in failure_kind.cpp alone,
// so that a classification made by the library can take its place.

#include <string_view>

namespace qel::cli {

enum class FailureKind { Network, NeedsPerson };

// `text`: the failure in plain words (git's standard error, or the tool's
// sentence for a git that ran out of time). Anything not known to be the
// network's needs a person: a retry at once would only fail again.
FailureKind failure_kind(std::string_view text);

}  // namespace qel::cli
