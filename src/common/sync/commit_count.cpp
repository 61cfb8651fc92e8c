#include "commit_count.hpp"

#include <charconv>
#include <string>
#include <utility>

namespace qel {

Result<std::size_t, GitError> count_commits(const GitRunner& git, std::string_view range) {
    GitResult answer = git({"rev-list", "--count", std::string(range), "--"});
    if (!answer) {
        return unexpected(std::move(answer).error());
    }
    std::size_t count = 0;
    const std::string& text = *answer;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error != std::errc() || end != text.data() + text.size()) {
        return unexpected(GitError{Nonzero{"fatal: git rev-list gave no count: " + text + "\n"}});
    }
    return count;
}

}  // namespace qel
