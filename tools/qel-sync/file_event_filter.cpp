/*
 * Puts two questions to git on behalf of a watch: which reported paths it does not ignore, and
 * whether the working copy still holds a change. Both run git through run_git under the caller's
 * time limit. When git fails, both answers lean towards a sync, so a change is not missed.
 */
#include "file_event_filter.hpp"

#include <set>
#include <string_view>
#include <variant>

namespace qel::cli {

std::vector<std::string> paths_git_keeps(const std::filesystem::path& worktree,
                                         const std::vector<std::string>& paths, Duration limit) {
    if (paths.empty()) {
        return paths;
    }
    std::string input;
    for (const std::string& path : paths) {
        input += path;
        input += '\0';
    }
    const GitResult ignored =
        run_git({"-C", worktree, "check-ignore", "--stdin", "-z"}, std::string_view(input), limit);
    std::set<std::string, std::less<>> dropped;
    if (ignored) {
        std::string_view rest(*ignored);
        while (!rest.empty()) {
            // The answer is NUL-separated as well: "a\0b\0" gives "a", then "b", and then the
            // empty rest ends the loop.
            const std::size_t end = rest.find('\0');
            dropped.emplace(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    } else {
        // Exit code 1 with nothing said: none of them is ignored. Any other
        // failure: git cannot tell, and a sync decides.
        const auto* nonzero = std::get_if<Nonzero>(&ignored.error());
        if (nonzero == nullptr || !nonzero->stderr_text.empty()) {
            return paths;
        }
    }
    std::vector<std::string> kept;
    for (const std::string& path : paths) {
        if (!dropped.contains(path)) {
            kept.push_back(path);
        }
    }
    return kept;
}

bool working_copy_changed(const std::filesystem::path& worktree, Duration limit) {
    const GitResult status = run_git(
        {"-C", worktree, "status", "--porcelain", "--untracked-files=all"}, std::nullopt, limit);
    // Porcelain output has a line for each change and is empty when there is none.
    return !status || !status->empty();
}

}  // namespace qel::cli
