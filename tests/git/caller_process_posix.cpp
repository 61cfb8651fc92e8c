/*
 * Starts a program with posix_spawn and ends it with SIGKILL; kill() does the work for the
 * destructor too, guided by the shared state.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "caller_process.hpp"

extern char** environ;

namespace qel::testing {

struct CallerProcess::State {
    pid_t pid = -1;
    bool reaped = false;
};

CallerProcess::CallerProcess(const std::filesystem::path& program)
    : state_(std::make_unique<State>()) {
    std::string name = program.native();
    char* argv[] = {name.data(), nullptr};
    const int rc = ::posix_spawn(&state_->pid, name.c_str(), nullptr, nullptr, argv, environ);
    EXPECT_EQ(rc, 0) << "cannot start " << name;
    if (rc != 0) {
        state_->pid = -1;
    }
}

CallerProcess::~CallerProcess() {
    kill();
}

bool CallerProcess::started() const {
    return state_->pid > 0;
}

void CallerProcess::kill() {
    // Once waitpid has collected the child, its pid may be given to another process, so a second
    // kill(), such as the destructor's, must send nothing.
    if (state_->pid <= 0 || state_->reaped) {
        return;
    }
    ::kill(state_->pid, SIGKILL);
    int status = 0;
    // A signal handled in this process can interrupt the wait.
    while (::waitpid(state_->pid, &status, 0) < 0 && errno == EINTR) {
    }
    state_->reaped = true;
}

}  // namespace qel::testing
