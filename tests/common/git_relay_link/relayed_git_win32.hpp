#pragma once

// One git run by the git relay (git_relay.py), the whole conversation: the
// stand-in git.exe holds it for whoever started it, and the test fixtures
// hold it themselves for their own git calls, which then start no Windows
// process at all.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relay_link_win32.hpp"

namespace qel::git_standin {

// Where a relayed git's input comes from and where its output goes.
struct RelayedGitEnds {
    // Called once, when git has started; sends the input as frame::kInput
    // frames and ends it with frame::kInputEnd. It may hand the link to a
    // thread of its own and return at once.
    std::function<void(const std::shared_ptr<RelayLink>&)> start_input;
    // Given git's standard output and error bytes as they arrive, on the
    // calling thread. False when that stream can no longer be written: the
    // relay then closes git's end of it, so that git meets a broken pipe,
    // and later bytes of it are dropped.
    std::function<bool(std::string_view)> output;
    std::function<bool(std::string_view)> error;
};

// Git's exit code, or why git could not be run to its end.
struct RelayedGitResult {
    std::optional<std::uint32_t> exit_code;
    std::string failure;  // set when exit_code is empty
};

// Runs git with `args` through the relay whose port file is `port_file`, in
// this process's current directory, with the GIT_*, HOME and XDG_CONFIG_HOME
// variables of this process's environment (nothing else of it: a Windows
// PATH or TEMP would only mislead a Linux git). Drive paths among the
// arguments and those values become the Linux paths they name. Returns when
// git has ended or the relay is lost; the relay kills git when the
// connection drops.
RelayedGitResult run_relayed_git(const std::filesystem::path& port_file,
                                 const std::vector<std::wstring>& args, const RelayedGitEnds& ends);

}  // namespace qel::git_standin
