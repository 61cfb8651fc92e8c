#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "sync_fixtures/fixture_process.hpp"
#include "sync_fixtures/spawn_argv_posix.hpp"
#include "sync_fixtures/spawn_file_actions_posix.hpp"

namespace qel::testing {
namespace {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_ = -1;
};

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

std::optional<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::string describe(int error) {
    return std::generic_category().message(error);
}

std::uint32_t decode_status(int status) {
    if (WIFEXITED(status)) {
        return static_cast<std::uint32_t>(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    }
    return 255u;
}

std::uint32_t wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return 255u;
        }
    }
    return decode_status(status);
}

// posix_spawnp reports a missing program as the spawn error, so there is no
// separate lookup step.
int spawn(pid_t& pid, const std::filesystem::path& program, const std::vector<std::string>& args,
          SpawnFileActions& actions) {
    std::vector<std::string> strings{program.native()};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv = spawn_argv(strings);
    return ::posix_spawnp(&pid, strings.front().c_str(), actions.get(), nullptr, argv.data(),
                          environ);
}

// Reads both pipes together until each reaches end of input: a child that
// fills one pipe while the other is being waited on would otherwise block.
void drain(UniqueFd& out_fd, UniqueFd& err_fd, std::string& out, std::string& err) {
    std::array<char, 65536> buffer;
    while (out_fd.get() >= 0 || err_fd.get() >= 0) {
        std::array<pollfd, 2> polled{
            pollfd{out_fd.get(), POLLIN, 0},
            pollfd{err_fd.get(), POLLIN, 0},
        };
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        for (std::size_t i = 0; i < polled.size(); ++i) {
            if (polled[i].fd < 0 || polled[i].revents == 0) {
                continue;
            }
            UniqueFd& fd = i == 0 ? out_fd : err_fd;
            std::string& sink = i == 0 ? out : err;
            const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
            if (got > 0) {
                sink.append(buffer.data(), static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                fd.reset();
            }
        }
    }
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return std::nullopt;
    }
    std::string_view rest(path);
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        const std::filesystem::path candidate =
            std::filesystem::path(entry.empty() ? "." : std::string(entry)) / name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(colon + 1);
    }
}

ChildRun run_captured(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::optional<Pipe> out_pipe = make_pipe();
    std::optional<Pipe> err_pipe = make_pipe();
    if (!out_pipe || !err_pipe) {
        return {std::nullopt, "cannot create a pipe: " + describe(errno)};
    }
    SpawnFileActions actions;
    ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), out_pipe->write.get(), 1);
    ::posix_spawn_file_actions_adddup2(actions.get(), err_pipe->write.get(), 2);
    pid_t pid = 0;
    if (const int error = spawn(pid, program, args, actions); error != 0) {
        return {std::nullopt, describe(error)};
    }
    out_pipe->write.reset();
    err_pipe->write.reset();
    ChildOutput output;
    try {
        drain(out_pipe->read, err_pipe->read, output.out, output.err);
    } catch (...) {
        out_pipe->read.reset();
        err_pipe->read.reset();
        wait_for(pid);
        throw;
    }
    // Closed before waiting, so a child still writing sees a broken pipe
    // instead of blocking forever.
    out_pipe->read.reset();
    err_pipe->read.reset();
    output.exit_code = wait_for(pid);
    return {std::move(output), {}};
}

std::optional<std::uint32_t> run_silenced(const std::filesystem::path& program,
                                          const std::vector<std::string>& args) {
    SpawnFileActions actions;
    ::posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (spawn(pid, program, args, actions) != 0) {
        return std::nullopt;
    }
    return wait_for(pid);
}

}  // namespace qel::testing
