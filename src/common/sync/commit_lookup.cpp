#include "commit_lookup.hpp"

#include "ref_files.hpp"

namespace qel {

namespace {

std::optional<std::string> ask_git(const std::filesystem::path& worktree, std::string_view ref_name,
                                   Duration limit) {
    // "--end-of-options" is not needed: every name asked for here starts
    // with "refs/" or is "HEAD".
    auto commit = run_git({"-C", worktree, "rev-parse", "--quiet", "--verify", ref_name},
                          std::nullopt, limit);
    if (!commit || !is_full_commit_id(*commit)) {
        return std::nullopt;
    }
    return std::move(commit).value();
}

std::optional<std::string> from_files(const RefValue& value) {
    return value.state == RefValue::State::Found ? std::optional<std::string>(value.commit)
                                                 : std::nullopt;
}

}  // namespace

std::optional<std::string> commit_of(const std::filesystem::path& worktree, const GitDirs& dirs,
                                     std::string_view ref_name, Duration limit) {
    if (ref_name == "HEAD") {
        const HeadFile head = read_head_file(dirs);
        if (head.kind == HeadFile::Kind::Detached) {
            return head.value;
        }
        if (head.kind == HeadFile::Kind::Branch) {
            const RefValue branch = read_ref_files(dirs, head.value);
            if (branch.state != RefValue::State::Unknown) {
                return from_files(branch);
            }
        }
        return ask_git(worktree, ref_name, limit);
    }
    const RefValue value = read_ref_files(dirs, ref_name);
    if (value.state != RefValue::State::Unknown) {
        return from_files(value);
    }
    return ask_git(worktree, ref_name, limit);
}

}  // namespace qel
