#include "rounds/remote_check.hpp"

#include <string_view>
#include <vector>

#include "rounds/git_environment.hpp"

namespace qel::cli {

Result<std::string, GitError> origin_tip(
    const PullTarget& target,
    const std::optional<std::vector<EnvironmentChange>>& git_environment) {
    const Duration limit = git_limit(target.timeout);
    // It talks to the remote, so it must never prompt either.
    const std::vector<EnvironmentChange> environment =
        git_environment ? *git_environment : git_environment_for(target.directory, limit);
    const std::string ref = "refs/heads/" + target.branch;
    const GitResult listed = run_git({"-C", target.directory, "ls-remote", "origin", ref},
                                     std::nullopt, limit, environment);
    if (!listed) {
        return unexpected(listed.error());
    }
    // ls-remote matches the pattern against the end of each name; only the
    // branch itself counts ("<id>\t<ref>" per line).
    std::string_view rest(*listed);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const std::size_t tab = line.find('\t');
        if (tab != std::string_view::npos && line.substr(tab + 1) == ref) {
            return std::string(line.substr(0, tab));
        }
    }
    return std::string();
}

}  // namespace qel::cli
