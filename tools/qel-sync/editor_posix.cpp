#include "editor.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace qel::cli {

namespace {

std::string chosen_editor() {
    for (const char* name : {"VISUAL", "EDITOR"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return "vi";
}

}  // namespace

Result<void, std::string> run_editor(const std::filesystem::path& file) {
    const std::string editor = chosen_editor();
    // As git runs it: the value is read by the shell, the file is "$1".
    const std::string script = editor + " \"$@\"";
    const std::string path = file.string();
    std::string words[] = {"sh", "-c", script, editor, path};
    char* argv[] = {words[0].data(), words[1].data(), words[2].data(),
                    words[3].data(), words[4].data(), nullptr};
    pid_t child = 0;
    const int started = posix_spawn(&child, "/bin/sh", nullptr, nullptr, argv, environ);
    if (started != 0) {
        return unexpected("cannot start the editor '" + editor + "': " + std::strerror(started));
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return unexpected("cannot wait for the editor '" + editor +
                              "': " + std::strerror(errno));
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return {};
    }
    if (WIFEXITED(status)) {
        return unexpected("the editor '" + editor + "' ended with exit code " +
                          std::to_string(WEXITSTATUS(status)));
    }
    return unexpected("the editor '" + editor + "' was ended by signal " +
                      std::to_string(WTERMSIG(status)));
}

}  // namespace qel::cli
