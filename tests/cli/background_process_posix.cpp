#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "background_process.hpp"
#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/fixture_failure.hpp"
#include "sync_fixtures/spawn_argv_posix.hpp"
#include "sync_fixtures/spawn_file_actions_posix.hpp"

extern char** environ;

namespace qel::testing {

namespace {

std::uint32_t decode_status(int status) {
    if (WIFEXITED(status)) {
        return static_cast<std::uint32_t>(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    }
    return 255u;
}

std::string unique_marker() {
    static std::atomic<unsigned> counter{0};
    return "QEL_CLI_TEST_OWNER=" + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1));
}

}  // namespace

struct BackgroundProcess::State {
    pid_t pid = -1;
    std::optional<std::uint32_t> exit_code;
    std::string marker;
};

BackgroundProcess::BackgroundProcess(const std::filesystem::path& program,
                                     const std::vector<std::string>& args,
                                     const std::filesystem::path& out_file,
                                     const std::filesystem::path& err_file)
    : state_(std::make_unique<State>()) {
    state_->marker = unique_marker();
    std::vector<std::string> strings{program.native()};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv = spawn_argv(strings);
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        envp.push_back(*e);
    }
    envp.push_back(state_->marker.data());
    envp.push_back(nullptr);

    SpawnFileActions actions;
    ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(actions.get(), 1, out_file.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::posix_spawn_file_actions_addopen(actions.get(), 2, err_file.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int error = ::posix_spawn(&state_->pid, program.c_str(), actions.get(), nullptr,
                                    argv.data(), envp.data());
    if (error != 0) {
        fail_test("cannot start " + program.string() + ": " +
                  std::generic_category().message(error));
    }
}

BackgroundProcess::~BackgroundProcess() {
    if (!state_->exit_code) {
        ::kill(state_->pid, SIGKILL);
        int status = 0;
        while (::waitpid(state_->pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

std::uint32_t BackgroundProcess::pid() const {
    return static_cast<std::uint32_t>(state_->pid);
}

void BackgroundProcess::request_stop() {
    if (!state_->exit_code) {
        ::kill(state_->pid, SIGTERM);
    }
}

void BackgroundProcess::interrupt() {
    if (!state_->exit_code) {
        ::kill(state_->pid, SIGINT);
    }
}

void BackgroundProcess::hang_up() {
    if (!state_->exit_code) {
        ::kill(state_->pid, SIGHUP);
    }
}

std::optional<std::uint32_t> BackgroundProcess::wait_for_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!state_->exit_code) {
        int status = 0;
        const pid_t done = ::waitpid(state_->pid, &status, WNOHANG);
        if (done == state_->pid) {
            state_->exit_code = decode_status(status);
            break;
        }
        if (done < 0 && errno != EINTR) {
            fail_test("waitpid failed: " + std::generic_category().message(errno));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return state_->exit_code;
}

std::vector<std::uint32_t> BackgroundProcess::live_descendants() const {
    // Children of an ended process are handed to init, so the parent link
    // is lost; the environment each inherited is not.
    std::vector<std::uint32_t> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        fail_test("cannot list /proc");
    }
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const auto pid = static_cast<std::uint32_t>(std::stoul(name));
        if (pid == this->pid() && state_->exit_code) {
            continue;
        }
        // A process that ended meanwhile, or one of another user's, has none.
        const std::string environment =
            try_read_bytes("/proc/" + name + "/environ").value_or(std::string());
        if (environment.find(state_->marker + '\0') != std::string::npos && pid != this->pid()) {
            found.push_back(pid);
        }
    }
    ::closedir(proc);
    return found;
}

}  // namespace qel::testing
