#pragma once

// The changes that make every git run_git starts write its messages in
// git's own English, whatever language the user reads, so that the library's
// reading of git's words (git_words.hpp) holds under every locale. Only the
// language of messages changes: the character set, collation, dates and
// numbers stay the user's, so paths and file contents reach git as before.

#include <vector>

#include <qel_sync/process/environment_change.hpp>

namespace qel {

// For the caller's environment as it is now (LC_ALL is read on each call,
// since a program may set it at any time): LANGUAGE removed, LC_MESSAGES=C,
// and a set LC_ALL replaced by its value in every other category.
std::vector<EnvironmentChange> message_language_changes();

}  // namespace qel
