#pragma once

// Branch names as pull_branch accepts them.
//
// A pure function of its argument: no git runs and nothing fails; it may be
// called from any thread. Callers that take a branch name from a user can
// check it up front and give their own message; pull_branch checks it again.

#include <string_view>

namespace qel {

// True when `name` is a valid branch name by git's rules (those of
// `git check-ref-format --branch` for a plain name), except that a lone "@"
// and a leading '+' are refused too: a fetch would misread them.
bool is_valid_branch_name(std::string_view name);

}  // namespace qel
