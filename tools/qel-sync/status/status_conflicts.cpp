#include "status/status_conflicts.hpp"

#include <qel_sync/sync/conflicts.hpp>

namespace qel {

namespace {

constexpr Duration kListLimit = Duration::from_secs(10);

}  // namespace

std::vector<ShownConflict> conflicts_to_show(const std::filesystem::path& working_copy,
                                             const WorkingCopyState& state) {
    std::vector<ShownConflict> shown;
    auto open = open_conflicts(working_copy, kListLimit);
    if (open) {
        for (OpenConflict& conflict : *open) {
            shown.push_back({std::move(conflict.path), std::move(conflict.copy), conflict.kind});
        }
    }
    for (const SyncConflict& conflict : state.conflicts) {
        if (conflict.copy.empty() || !open) {
            shown.push_back({conflict.path, conflict.copy, conflict.kind});
        }
    }
    return shown;
}

}  // namespace qel
