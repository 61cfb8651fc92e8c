#include "merge_attributes.hpp"

#include <system_error>

namespace qel {

namespace {

// Removes the scratch index (and a lock git may have left) on every way out.
class ScratchIndex {
  public:
    explicit ScratchIndex(std::filesystem::path path) : path_(std::move(path)) { remove(); }
    ScratchIndex(const ScratchIndex&) = delete;
    ScratchIndex& operator=(const ScratchIndex&) = delete;
    ~ScratchIndex() { remove(); }
    const std::filesystem::path& path() const { return path_; }

  private:
    void remove() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        std::filesystem::path lock = path_;
        lock += ".lock";
        std::filesystem::remove(lock, ignored);
    }
    std::filesystem::path path_;
};

MergeRule rule_of(std::string_view value) {
    if (value == "union") {
        return MergeRule::Union;
    }
    if (value == "binary" || value == "unset") {
        return MergeRule::Whole;
    }
    return MergeRule::Lines;
}

}  // namespace

Result<std::vector<MergeRule>, GitError> merge_rules_at(const GitRunner& git,
                                                        const std::filesystem::path& scratch_index,
                                                        std::string_view commit,
                                                        const std::vector<std::string>& paths) {
    std::vector<MergeRule> rules(paths.size(), MergeRule::Lines);
    if (paths.empty()) {
        return rules;
    }
    const ScratchIndex index(scratch_index);
    // The scratch index alone: the working copy's own index and its lock
    // are never touched, so a git the user runs meanwhile is not refused.
    const std::u8string name = index.path().u8string();
    const GitRunner scratch = git.with_environment(
        {EnvironmentChange{"GIT_INDEX_FILE", std::string(name.begin(), name.end())}});
    if (auto read = scratch({"read-tree", commit}); !read) {
        return unexpected(std::move(read).error());
    }
    std::string input;
    for (const std::string& path : paths) {
        input += path;
        input.push_back('\0');
    }
    // "-z": "<path>\0merge\0<value>\0" per path, in the order asked.
    auto answer = scratch.bytes({"check-attr", "--cached", "-z", "--stdin", "merge"}, input);
    if (!answer) {
        return unexpected(std::move(answer).error());
    }
    std::vector<std::string_view> fields;
    std::string_view rest = *answer;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\0');
        fields.push_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    for (std::size_t i = 0; i < paths.size() && 3 * i + 2 < fields.size(); ++i) {
        if (fields[3 * i] == paths[i]) {
            rules[i] = rule_of(fields[3 * i + 2]);
        }
    }
    return rules;
}

MergeRule combined(MergeRule ours, MergeRule theirs) {
    if (ours == MergeRule::Whole || theirs == MergeRule::Whole) {
        return MergeRule::Whole;
    }
    if (ours == MergeRule::Union || theirs == MergeRule::Union) {
        return MergeRule::Union;
    }
    return MergeRule::Lines;
}

}  // namespace qel
