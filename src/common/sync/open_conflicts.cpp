#include <algorithm>
#include <string>
#include <string_view>

#include <qel_sync/sync/working_copy_state.hpp>

#include "conflict_copy.hpp"
#include "git_dir.hpp"
#include "working_copy_state_file.hpp"

namespace qel {

namespace {

namespace fs = std::filesystem;

// The tracked paths whose name holds a copy's tag, '/'-separated from the
// top. The pathspec only narrows what git lists ('*' crosses '/' in git's
// default matching); the name itself is checked after.
std::vector<std::string> tracked_copy_names(const fs::path& top, Duration limit) {
    const GitArg args[] = {"-C", top, "ls-files", "-z", "--full-name", "--", "*.conflict-*"};
    const GitResult listed = run_git(args, std::nullopt, limit);
    std::vector<std::string> names;
    if (!listed) {
        return names;
    }
    std::string_view rest = *listed;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\0');
        const std::string_view name = rest.substr(0, end);
        if (!name.empty()) {
            names.emplace_back(name);
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return names;
}

}  // namespace

std::vector<OpenConflict> open_conflicts(const fs::path& worktree, Duration limit) {
    const RepositoryPlace place = locate_repository(worktree);
    if (place.kind != RepositoryPlace::Kind::WorkingCopy) {
        return {};
    }
    const fs::path& top = place.top;
    const auto present = [&](const std::string& copy) {
        return !copy.empty() && entry_exists(top / path_from_utf8(copy));
    };
    std::vector<OpenConflict> open;
    for (const SyncConflict& conflict : read_state_in(place.dirs.git_dir).conflicts) {
        if (conflict.copy.empty() || present(conflict.copy)) {
            open.push_back(OpenConflict{conflict.path, conflict.copy, conflict.kind});
        }
    }
    for (std::string& copy : tracked_copy_names(top, limit)) {
        const std::optional<std::string> original = original_of_conflict_copy(copy);
        const bool known = std::any_of(open.begin(), open.end(), [&](const OpenConflict& other) {
            return other.copy == copy;
        });
        if (!original || known || !present(copy)) {
            continue;
        }
        open.push_back(OpenConflict{*original, std::move(copy), std::nullopt});
    }
    std::stable_sort(open.begin(), open.end(),
                     [](const OpenConflict& a, const OpenConflict& b) { return a.copy < b.copy; });
    return open;
}

}  // namespace qel
