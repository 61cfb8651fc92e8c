#pragma once

// The environment block a POSIX child starts with: the caller's environ with
// the command's changes applied (environment_block.hpp). Building it copies
// and filters every variable the caller has, which a program with hundreds
// of them paid on every git it started; so the blocks last built are kept
// and handed out again while the caller's environment is what it was, one
// per set of changes (a few: a runner's gits share theirs, a transfer may
// add its own). Telling that costs a comparison of each entry, with nothing
// allocated. Any thread; a block is immutable once made, and shared.

#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <qel_sync/process/environment_change.hpp>
#include <qel_sync/result.hpp>

namespace qel {

class ChildEnvironment {
  public:
    // For execve: "NAME=value" entries ending in a null pointer.
    char* const* envp() const { return envp_.data(); }

    // invalid_argument for a change no environment can hold.
    static Result<std::shared_ptr<const ChildEnvironment>, std::error_code> for_changes(
        std::span<const EnvironmentChange> changes);

  private:
    bool made_with(std::span<const EnvironmentChange> changes) const;

    std::vector<EnvironmentChange> changes_;
    std::vector<std::string> entries_;
    std::vector<char*> envp_;
};

}  // namespace qel
