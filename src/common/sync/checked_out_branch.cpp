#include <qel_sync/sync/checked_out_branch.hpp>

#include <string_view>

#include "git_dir.hpp"
#include "ref_files.hpp"

namespace qel {

CheckedOutBranch read_checked_out_branch(const std::filesystem::path& worktree) {
    constexpr std::string_view kHeadsPrefix = "refs/heads/";
    const RepositoryPlace place = locate_repository(worktree);
    if (place.kind != RepositoryPlace::Kind::WorkingCopy) {
        return {};
    }
    const HeadFile head = read_head_file(place.dirs);
    switch (head.kind) {
        case HeadFile::Kind::Detached:
            return {CheckedOutBranch::Kind::Detached, {}};
        case HeadFile::Kind::Branch:
            if (head.value.starts_with(kHeadsPrefix) && head.value.size() > kHeadsPrefix.size()) {
                return {CheckedOutBranch::Kind::Branch, head.value.substr(kHeadsPrefix.size())};
            }
            return {};
        case HeadFile::Kind::Unknown:
            return {};
    }
    return {};
}

}  // namespace qel
