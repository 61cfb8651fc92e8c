#include "commit_lookup.hpp"

#include "ref_files.hpp"

namespace qel {

namespace {

std::optional<std::string> ask_git(const GitRunner& git, std::string_view ref_name) {
    // "--end-of-options" is not needed: every name asked for here starts
    // with "refs/" or is "HEAD".
    auto commit = git({"rev-parse", "--quiet", "--verify", ref_name});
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

std::optional<std::string> commit_of(const GitRunner& git, const GitDirs& dirs,
                                     std::string_view ref_name) {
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
        return ask_git(git, ref_name);
    }
    const RefValue value = read_ref_files(dirs, ref_name);
    if (value.state != RefValue::State::Unknown) {
        return from_files(value);
    }
    return ask_git(git, ref_name);
}

}  // namespace qel
