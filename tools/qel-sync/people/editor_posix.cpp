#include "people/editor.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <qel_sync/git/run_git.hpp>

extern char** environ;

namespace qel::cli {

namespace {

constexpr Duration kConfigLimit = Duration::from_secs(10);

std::string chosen_editor() {
    for (const char* name : {"VISUAL", "EDITOR"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return "vi";
}

// The merge tool git would run for this working copy; nothing when none is
// set (or git cannot say).
std::optional<std::string> configured_merge_tool(const std::filesystem::path& directory) {
    const GitResult tool =
        run_git({"-C", directory, "config", "--get", "merge.tool"}, std::nullopt, kConfigLimit);
    if (!tool) {
        return std::nullopt;
    }
    std::string name = *tool;
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) {
        name.pop_back();
    }
    if (name.empty()) {
        return std::nullopt;
    }
    return name;
}

// `words` run by /bin/sh in this terminal; `what` names the program in the
// sentences.
Result<void, std::string> run_in_terminal(std::vector<std::string> words, const std::string& what) {
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    const int started = posix_spawn(&child, "/bin/sh", nullptr, nullptr, argv.data(), environ);
    if (started != 0) {
        return unexpected("cannot start " + what + ": " + std::strerror(started));
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return unexpected("cannot wait for " + what + ": " + std::strerror(errno));
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return {};
    }
    if (WIFEXITED(status)) {
        return unexpected(what + " ended with exit code " + std::to_string(WEXITSTATUS(status)));
    }
    return unexpected(what + " was ended by signal " + std::to_string(WTERMSIG(status)));
}

// git mergetool's own way: its shell library knows git's built-in tools and
// reads mergetool.<tool>.cmd, .path and .trustExitCode. Every path is an
// argument, never part of the script.
constexpr const char* kMergeToolScript =
    "cd -- \"$2\" || exit 1\n"
    "MERGED=$3 BASE=$4 LOCAL=$5 REMOTE=$6 BACKUP=$7\n"
    "export MERGED BASE LOCAL REMOTE BACKUP\n"
    "TOOL_MODE=merge\n"
    ". \"$(git --exec-path)/git-mergetool--lib\" || exit 1\n"
    "initialize_merge_tool \"$1\" || {\n"
    "  printf '%s\\n' \"git knows no merge tool '$1': set mergetool.$1.cmd, or unset merge.tool\" "
    ">&2\n"
    "  exit 1\n"
    "}\n"
    "run_merge_tool \"$1\" true\n";

}  // namespace

Result<void, std::string> run_merge_program(const std::filesystem::path& directory,
                                            const MergeFiles& files) {
    if (const std::optional<std::string> tool = configured_merge_tool(directory)) {
        const std::filesystem::path backup = files.base.parent_path() / "merge-tool-backup";
        return run_in_terminal(
            {"sh", "-c", kMergeToolScript, "qel-sync", *tool, directory.string(),
             files.merged.string(), files.base.string(), files.file_side.string(),
             files.copy_side.string(), backup.string()},
            "the merge tool '" + *tool + "'");
    }
    const std::string editor = chosen_editor();
    // As git runs it: the value is read by the shell, the file is "$1".
    return run_in_terminal({"sh", "-c", editor + " \"$@\"", editor, files.merged.string()},
                           "the editor '" + editor + "'");
}

}  // namespace qel::cli
