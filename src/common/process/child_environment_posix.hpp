#pragma once

// The environment block a POSIX child starts with: the caller's environ with
// the command's changes applied (environment_block.hpp). Building it copies
// and filters every variable the caller has, which a program with hundreds
// of them paid on every git it started; the block last built is kept and
// handed out again while the caller's environment and the changes are what
// they were. Telling that costs a comparison of each entry, with nothing
// allocated. Any thread; the block is immutable once made, and shared.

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
    bool made_from(std::span<const EnvironmentChange> changes) const;

    std::vector<std::string> source_;  // environ's entries, as they were
    std::vector<EnvironmentChange> changes_;
    std::vector<std::string> entries_;
    std::vector<char*> envp_;
};

}  // namespace qel
