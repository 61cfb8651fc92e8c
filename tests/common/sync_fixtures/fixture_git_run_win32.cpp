/*
 * Runs git for the fixtures either through a relay or as an ordinary child process. Both entry
 * points first look for a port file beside the git found on PATH; when it exists the arguments go
 * to the relay, otherwise to the process runner. Both routes return the same types, so callers
 * need not know which was taken.
 */
#include "sync_fixtures/fixture_git_run.hpp"

#include <filesystem>
#include <system_error>

#include "relayed_git_win32.hpp"
#include "sync_fixtures/native_text.hpp"

namespace qel::testing {
namespace {

namespace relay = qel::git_standin;

// Looked up on every call: a test may put another git first on PATH.
std::optional<std::filesystem::path> relay_port_file() {
    const std::optional<std::filesystem::path> git = find_on_path("git");
    if (!git) {
        return std::nullopt;
    }
    std::filesystem::path port_file = git->parent_path() / relay::kPortFileName;
    std::error_code error;
    // The error_code overload reports a failed lookup as false, so a path that cannot be examined
    // leads to the process route instead of an exception.
    if (!std::filesystem::is_regular_file(port_file, error)) {
        return std::nullopt;
    }
    return port_file;
}

ChildRun run_relayed(const std::filesystem::path& port_file, const std::vector<std::string>& args) {
    ChildOutput output;
    std::vector<std::wstring> wide;
    wide.reserve(args.size());
    for (const std::string& arg : args) {
        wide.push_back(utf8_to_native(arg));
    }
    relay::RelayedGitEnds ends;
    // As from the null device: the input ends before git reads any.
    ends.start_input = [](const std::shared_ptr<relay::RelayLink>& link) {
        link->send(relay::frame::kInputEnd);
    };
    // Both output callbacks refer to the local `output`, which therefore has to outlive the relay
    // call below.
    ends.output = [&output](std::string_view bytes) {
        output.out.append(bytes);
        return true;
    };
    ends.error = [&output](std::string_view bytes) {
        output.err.append(bytes);
        return true;
    };
    const relay::RelayedGitResult result = relay::run_relayed_git(port_file, wide, ends);
    // Without an exit code, whatever output had arrived is dropped and the run is reported like
    // one that never started.
    if (!result.exit_code) {
        return {std::nullopt, "git relay: " + result.failure};
    }
    output.exit_code = *result.exit_code;
    return {std::move(output), {}};
}

}  // namespace

ChildRun run_fixture_git(const std::vector<std::string>& args) {
    const std::optional<std::filesystem::path> port_file = relay_port_file();
    if (!port_file) {
        return run_captured("git", args);
    }
    return run_relayed(*port_file, args);
}

std::optional<std::uint32_t> run_fixture_git_silenced(const std::vector<std::string>& args) {
    const std::optional<std::filesystem::path> port_file = relay_port_file();
    if (!port_file) {
        return run_silenced("git", args);
    }
    // The relay route collects both streams as usual; silencing means that they are then
    // discarded.
    const ChildRun run = run_relayed(*port_file, args);
    if (!run.output) {
        return std::nullopt;
    }
    return run.output->exit_code;
}

}  // namespace qel::testing
