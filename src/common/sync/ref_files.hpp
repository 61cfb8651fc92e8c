#pragma once

// HEAD and refs read straight from the git directory where git keeps them as
// plain files (a loose ref file, or a line of packed-refs), so that a pull
// need not start git to learn them. Whatever is not plainly readable (a ref
// store of another kind, a file of an unexpected form) comes back Unknown,
// and the caller asks git instead.

#include <string>
#include <string_view>

#include "git_dir.hpp"

namespace qel {

struct HeadFile {
    enum class Kind {
        Branch,    // `value` is the full ref name HEAD points to
        Detached,  // `value` is the full commit id HEAD holds
        Unknown,
    };
    Kind kind = Kind::Unknown;
    std::string value;
};

HeadFile read_head_file(const GitDirs& dirs);

struct RefValue {
    enum class State {
        Found,   // `commit` holds the full commit id
        Absent,  // neither a loose file nor a packed-refs line
        Unknown,
    };
    State state = State::Unknown;
    std::string commit;

    bool operator==(const RefValue&) const = default;
};

// A ref under refs/heads/, refs/remotes/ or refs/stash, which all worktrees
// share.
RefValue read_ref_files(const GitDirs& dirs, std::string_view ref_name);

// True for a full commit id as git writes it: 40 (SHA-1) or 64 (SHA-256)
// lower-case hex digits.
bool is_full_commit_id(std::string_view text);

}  // namespace qel
