#pragma once

// The conflicts status shows for a working copy: the open ones (their copy
// is there, whichever machine made it) and those of this machine's syncs
// that needed no copy, until the next successful sync.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <qel_sync/sync/sync_branch.hpp>
#include <qel_sync/sync/working_copy_state.hpp>

namespace qel {

struct ShownConflict {
    std::string path;  // '/'-separated from the top
    std::string copy;  // empty when none was made
    std::optional<SyncConflict::Kind> kind;  // nothing for another machine's copy
};

// When git cannot list the working copy, the conflicts this machine's syncs
// recorded stand in.
std::vector<ShownConflict> conflicts_to_show(const std::filesystem::path& working_copy,
                                             const WorkingCopyState& state);

}  // namespace qel
