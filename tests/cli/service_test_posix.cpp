// `qel-sync service` and the service's side of the watch, as a user's
// systemd would see them. This machine has no user manager: systemctl is a
// stand-in first on PATH that logs its arguments, and the command line the
// drop-in gives is read back by systemd's rules (systemd_exec_words.hpp)
// and started here as the manager would start it, with the unit's
// QEL_HOME. The notify protocol is read from a socket of the test's own.

#include <gtest/gtest.h>

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <qel_sync/platform/unique_fd.hpp>

#include "background_process.hpp"
#include "push_watched.hpp"
#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "systemd_exec_words.hpp"
#include "tool_test_support.hpp"
#include "service/unit_name.hpp"

namespace qel::testing {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    ASSERT_TRUE(file.good()) << path;
}

// systemd's own escaping of `path` (setup.sh installs systemd-escape); a
// failure ends the test.
std::string systemd_escaped(const std::string& path) {
    const auto tool = find_on_path("systemd-escape");
    if (!tool) {
        ADD_FAILURE() << "systemd-escape is not installed (scripts/setup.sh installs systemd)";
        return {};
    }
    const ChildRun run = run_captured(*tool, {"--path", path});
    if (!run.output || run.output->exit_code != 0 || run.output->out.empty()) {
        ADD_FAILURE() << "systemd-escape --path " << path << ": " << run.start_error
                      << (run.output ? run.output->err : std::string());
        return {};
    }
    return run.output->out.substr(0, run.output->out.size() - 1);
}

// The unit name's instance part for `dir`, by systemd.
std::string escaped(const fs::path& dir) {
    return systemd_escaped(dir.string());
}

TEST(UnitName, AgreesWithSystemdEscape) {
    for (const char* path : {"/home/me/notes", "/home/me/my notes", "/", "//home//me/notes/",
                             "/home/me/.notes", "/.notes", "/home/a-b", "/srv/50%/x_y.z:w",
                             "/home/me/\xc3\xa9t\xc3\xa9", "/a\\b", "/tab\there"}) {
        EXPECT_EQ(cli::escaped_unit_path(path), systemd_escaped(path)) << path;
    }
}

// A user of their own: home, XDG directories, a stand-in systemctl first on
// PATH, and a working copy whose path needs escaping and quoting.
class ServiceSandbox {
  public:
    ServiceSandbox() {
        // Fails the action (daemon-reload, enable ...) QEL_TEST_MANAGER_FAIL
        // names, as systemctl does without a user manager to reach.
        write_text(bin() / "systemctl",
                   "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$QEL_TEST_MANAGER_LOG\"\n"
                   "[ \"$2\" != \"${QEL_TEST_MANAGER_FAIL:-}\" ]\n");
        fs::permissions(bin() / "systemctl", fs::perms::owner_all);
        init_bare_remote(remote());
        clone_repo(remote(), seeder());
        branch_ = current_branch(seeder());
        commit_file(seeder(), "seed.txt", "seed\n", "seed commit");
        git_ok(seeder(), {"push", "origin", branch_});
        clone_repo(remote(), worktree());
    }

    fs::path root() const { return home_.dir(); }
    fs::path user() const { return root() / "user"; }
    fs::path bin() const { return root() / "bin"; }
    fs::path log() const { return root() / "systemctl.log"; }
    fs::path remote() const { return root() / "remote.git"; }
    fs::path seeder() const { return root() / "seeder"; }
    fs::path worktree() const { return root() / "my notes 100%"; }
    const std::string& branch() const { return branch_; }
    std::string unit() const { return "qel-sync@" + escaped(worktree()) + ".service"; }
    fs::path unit_dir() const { return user() / ".config" / "systemd" / "user"; }
    fs::path drop_in() const {
        return user() / ".config" / "systemd" / "user" / (unit() + ".d") / "qel-sync.conf";
    }
    // The home service add names on the watch's command line.
    fs::path service_home() const {
        return user() / ".local" / "state" / "qel-sync" / escaped(worktree());
    }
    fs::path default_home() const { return user() / ".local" / "share" / "qel"; }
    std::string logged() const { return fs::exists(log()) ? read_bytes(log()) : std::string(); }

    // The command line of the drop-in's last ExecStart=, as systemd reads it.
    std::vector<std::string> exec_start() const {
        const std::vector<std::string> lines = lines_of(read_bytes(drop_in()));
        std::string value;
        for (const std::string& line : lines) {
            if (line.starts_with("ExecStart=")) {
                value = line.substr(std::strlen("ExecStart="));
            }
        }
        const auto words = systemd_exec_words(value);
        if (!words) {
            ADD_FAILURE() << "systemd would not read: " << value;
            return {};
        }
        return *words;
    }

  private:
    TemporaryHome home_;
    ScopedEnvVar qel_home_{"QEL_HOME", std::nullopt};
    ScopedEnvVar user_home_{"HOME", (home_.dir() / "user").native()};
    ScopedEnvVar config_{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnvVar state_{"XDG_STATE_HOME", std::nullopt};
    ScopedEnvVar data_{"XDG_DATA_HOME", std::nullopt};
    ScopedEnvVar log_{"QEL_TEST_MANAGER_LOG", (home_.dir() / "systemctl.log").native()};
    ScopedEnvVar path_{"PATH", (home_.dir() / "bin").native() + ":" +
                                   get_env_text("PATH").value_or("/usr/bin:/bin")};
    std::string branch_;
};

bool lingering_here() {
    const passwd* user = ::getpwuid(::getuid());
    return user != nullptr && fs::exists(fs::path("/var/lib/systemd/linger") / user->pw_name);
}

TEST(ServiceAdd, WritesTheInstancesDropInAndStartsIt) {
    ServiceSandbox box;
    const std::string message = "from 100% of $HOME, \"quoted\"";
    const ChildOutput added = run_tool({"service", "add", "-C", box.worktree().string(), "--every",
                                        "10m", "--settle", "1s", "--message", message});
    ASSERT_EQ(added.exit_code, 0u) << added.err;
    EXPECT_EQ(box.logged(), "--user daemon-reload\n--user enable " + box.unit() +
                                "\n--user restart " + box.unit() + "\n");
    ASSERT_TRUE(fs::exists(box.drop_in())) << added.out;
    EXPECT_TRUE(read_bytes(box.drop_in())
                    .find("\n[Service]\nStateDirectory=\nUnsetEnvironment=QEL_HOME\nExecStart=\n"
                          "ExecStart=") != std::string::npos)
        << read_bytes(box.drop_in());
    EXPECT_EQ(box.exec_start(),
              (std::vector<std::string>{fs::canonical(tool_program()).string(), "watch", "-C",
                                        box.worktree().string(), "--push", "--every", "10m",
                                        "--settle", "1s", "--message", message, "--home",
                                        box.service_home().string()}));
    EXPECT_TRUE(fs::is_directory(box.service_home()));
    EXPECT_EQ(added.out.find("loginctl enable-linger $USER") != std::string::npos,
              !lingering_here())
        << added.out;
}

// A second add is how options are changed: the drop-in is rewritten and
// the running instance restarted, so that it runs the new command line.
TEST(ServiceAdd, AgainRewritesTheDropInAndRestartsTheInstance) {
    ServiceSandbox box;
    ASSERT_EQ(
        run_tool({"service", "add", "-C", box.worktree().string(), "--every", "10m"}).exit_code,
        0u);
    fs::remove(box.log());
    const ChildOutput again =
        run_tool({"service", "add", "-C", box.worktree().string(), "--pull-only"});
    ASSERT_EQ(again.exit_code, 0u) << again.err;
    EXPECT_EQ(box.logged(), "--user daemon-reload\n--user enable " + box.unit() +
                                "\n--user restart " + box.unit() + "\n");
    EXPECT_EQ(box.exec_start(), (std::vector<std::string>{fs::canonical(tool_program()).string(),
                                                          "watch", "-C", box.worktree().string(),
                                                          "--home", box.service_home().string()}));
}

// One watch per working copy: with a watch of it already running under
// another home, the service's watch would be refused at every start, so
// the service is not set up at all.
TEST(ServiceAdd, RefusesAWorkingCopyThatAnotherWatchSyncs) {
    ServiceSandbox box;
    const fs::path out = box.root() / "watch.out";
    BackgroundProcess watch(tool_program(),
                            {"watch", "-C", box.worktree().string(), "--every", "1h"}, out,
                            box.root() / "watch.err");
    ASSERT_TRUE(wait_until([&] { return fs::exists(box.default_home() / "watch.pid"); }));
    const ChildOutput added = run_tool({"service", "add", "-C", box.worktree().string()});
    EXPECT_EQ(added.exit_code, 1u) << added.out;
    EXPECT_NE(added.err.find("a watch (process " + std::to_string(watch.pid()) + ", home "),
              std::string::npos)
        << added.err;
    EXPECT_NE(added.err.find("one watch per working copy"), std::string::npos) << added.err;
    EXPECT_EQ(box.logged(), "");
    EXPECT_FALSE(fs::exists(box.drop_in()));
    watch.request_stop();
    EXPECT_TRUE(watch.wait_for_exit(kPatience));
}

// A manager that refuses the service (no user manager to reach, say)
// leaves the files as they were: none, or an earlier add's drop-in. One
// whose watch fails to start leaves the service, for its status to say why.
TEST(ServiceAdd, AManagerThatRefusesLeavesTheFilesAsTheyWere) {
    struct Case {
        const char* failing;
        bool earlier_add;
        const char* calls;  // <unit> for the unit's name
        bool set_up;
    };
    const Case cases[] = {
        {"daemon-reload", false, "--user daemon-reload\n--user daemon-reload\n", false},
        {"enable", false, "--user daemon-reload\n--user enable <unit>\n--user daemon-reload\n",
         false},
        {"enable", true, "--user daemon-reload\n--user enable <unit>\n--user daemon-reload\n",
         false},
        {"restart", false, "--user daemon-reload\n--user enable <unit>\n--user restart <unit>\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.failing) + (c.earlier_add ? " after an earlier add" : ""));
        ServiceSandbox box;
        std::string earlier;
        if (c.earlier_add) {
            ASSERT_EQ(run_tool({"service", "add", "-C", box.worktree().string(), "--every", "1h"})
                          .exit_code,
                      0u);
            earlier = read_bytes(box.drop_in());
            fs::remove(box.log());
        }
        const ScopedEnvVar fail("QEL_TEST_MANAGER_FAIL", std::string(c.failing));
        const ChildOutput added =
            run_tool({"service", "add", "-C", box.worktree().string(), "--every", "10m"});
        EXPECT_EQ(added.exit_code, 1u) << added.out;
        std::string calls = c.calls;
        for (std::size_t at = calls.find("<unit>"); at != std::string::npos;
             at = calls.find("<unit>")) {
            calls.replace(at, 6, box.unit());
        }
        EXPECT_EQ(box.logged(), calls);
        if (c.set_up) {
            EXPECT_TRUE(fs::exists(box.drop_in()));
            EXPECT_TRUE(fs::exists(box.unit_dir() / "qel-sync@.service"));
            EXPECT_NE(added.err.find("is set up but did not start"), std::string::npos)
                << added.err;
        } else if (c.earlier_add) {
            EXPECT_EQ(read_bytes(box.drop_in()), earlier);
            EXPECT_TRUE(fs::exists(box.unit_dir() / "qel-sync@.service"));
        } else {
            EXPECT_FALSE(fs::exists(box.drop_in().parent_path()));
            EXPECT_FALSE(fs::exists(box.unit_dir() / "qel-sync@.service"));
        }
    }
}

TEST(ServiceAdd, PullOnlyRunsThePullWatch) {
    ServiceSandbox box;
    const ChildOutput added =
        run_tool({"service", "add", "-C", box.worktree().string(), "--pull-only"});
    ASSERT_EQ(added.exit_code, 0u) << added.err;
    EXPECT_EQ(box.exec_start(), (std::vector<std::string>{fs::canonical(tool_program()).string(),
                                                          "watch", "-C", box.worktree().string(),
                                                          "--home", box.service_home().string()}));
}

TEST(ServiceAdd, RefusesWhatTheWatchWouldRefuseAndWritesNothing) {
    ServiceSandbox box;
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--every", "soon"}, std::vector<std::string>{"--push"},
          std::vector<std::string>{"--home", "/tmp"}, std::vector<std::string>{"--bogus"}}) {
        std::vector<std::string> args{"service", "add", "-C", box.worktree().string()};
        args.insert(args.end(), options.begin(), options.end());
        const ChildOutput added = run_tool(args);
        EXPECT_EQ(added.exit_code, 2u) << options.front() << added.err;
    }
    EXPECT_EQ(box.logged(), "");
    EXPECT_FALSE(fs::exists(box.drop_in()));
}

TEST(ServiceAdd, SaysSoWhenSystemctlIsNotOnPath) {
    ServiceSandbox box;
    const fs::path drop_in = box.drop_in();
    // git alone on PATH.
    const fs::path only_git = box.root() / "only-git";
    fs::create_directories(only_git);
    fs::create_symlink(*find_on_path("git"), only_git / "git");
    ScopedEnvVar path("PATH", only_git.native());
    const ChildOutput added = run_tool({"service", "add", "-C", box.worktree().string()});
    EXPECT_EQ(added.exit_code, 1u);
    EXPECT_NE(added.err.find("systemctl is not on PATH"), std::string::npos) << added.err;
    EXPECT_FALSE(fs::exists(drop_in));
}

// The drop-in's command line, unquoted as systemd unquotes it and started
// as the user manager starts it: the working copy whose path holds a space
// and a "%" syncs, and the message with "%", "$" and quotes arrives whole.
TEST(ServiceAdd, TheDropInsCommandLineSyncsTheWorkingCopy) {
    ServiceSandbox box;
    const std::string message = "from 100% of $HOME, \"quoted\" 'too'";
    ASSERT_EQ(run_tool({"service", "add", "-C", box.worktree().string(), "--settle", "1s",
                        "--message", message})
                  .exit_code,
              0u);
    const std::vector<std::string> argv = box.exec_start();
    ASSERT_GE(argv.size(), 2u);
    write_text(box.worktree() / "note.txt", "written on this machine\n");
    // The drop-in unsets the template's QEL_HOME: the command names the home.
    const fs::path out = box.root() / "service.out";
    const fs::path err = box.root() / "service.err";
    BackgroundProcess service(argv.front(), {argv.begin() + 1, argv.end()}, out, err);
    const auto arrived = [&] {
        return git_output(box.remote(), {"cat-file", "-e", box.branch() + ":note.txt"}).success();
    };
    ASSERT_TRUE(wait_until(arrived)) << read_bytes(out) << read_bytes(err);
    EXPECT_EQ(git_stdout(box.remote(), {"log", "-1", "--format=%B", box.branch()}), message);
    EXPECT_TRUE(fs::exists(box.service_home() / "settings.json"));
    service.request_stop();
    EXPECT_EQ(service.wait_for_exit(kPatience), std::optional<std::uint32_t>(0u))
        << read_bytes(err);
}

// systemd-analyze reads the template and the drop-in together, as the
// user manager would; any message from it (it reports unknown keys and
// bad values only as warnings) fails.
TEST(ServiceAdd, SystemdAcceptsTheUnitWithItsDropIn) {
    const auto analyze = find_on_path("systemd-analyze");
    ASSERT_TRUE(analyze) << "systemd-analyze is not installed (scripts/setup.sh installs systemd)";
    ServiceSandbox box;
    ASSERT_EQ(run_tool({"service", "add", "-C", box.worktree().string(), "--every", "10m",
                        "--message", "50% done, $x"})
                  .exit_code,
              0u);
    const fs::path units = box.root() / "units";
    std::string unit = read_bytes(QEL_CONTRIB_UNIT);
    const std::string installed = "/usr/local/bin/qel-sync";
    unit.replace(unit.find(installed), installed.size(), fs::canonical(tool_program()).string());
    write_text(units / "qel-sync@.service", unit);
    fs::create_directories(units / (box.unit() + ".d"));
    fs::copy_file(box.drop_in(), units / (box.unit() + ".d") / "qel-sync.conf");
    const ChildRun run = run_captured(*analyze, {"verify", (units / box.unit()).string()});
    ASSERT_TRUE(run.output) << run.start_error;
    EXPECT_EQ(run.output->exit_code, 0u) << run.output->out << run.output->err;
    EXPECT_EQ(run.output->out + run.output->err, "");
}

TEST(ServiceRemove, StopsTheInstanceAndLeavesTheRecord) {
    ServiceSandbox box;
    ASSERT_EQ(run_tool({"service", "add", "-C", box.worktree().string()}).exit_code, 0u);
    fs::remove(box.log());
    // From a folder inside the working copy: the service is the working
    // copy's.
    fs::create_directories(box.worktree() / "sub");
    const ChildOutput removed =
        run_tool({"service", "remove", "-C", (box.worktree() / "sub").string()});
    ASSERT_EQ(removed.exit_code, 0u) << removed.err;
    EXPECT_EQ(box.logged(), "--user disable --now " + box.unit() + "\n--user daemon-reload\n");
    EXPECT_FALSE(fs::exists(box.drop_in()));
    EXPECT_FALSE(fs::exists(box.drop_in().parent_path()));
    EXPECT_TRUE(fs::is_directory(box.service_home()));
}

TEST(ServiceList, AsksTheUserManagerForEveryInstance) {
    ServiceSandbox box;
    const ChildOutput listed = run_tool({"service", "list"});
    ASSERT_EQ(listed.exit_code, 0u) << listed.err;
    EXPECT_EQ(box.logged(), "--user list-units qel-sync@* --all\n");
}

// status, pause, resume and sync-now find the service's watch by its
// working copy, with no --home: from the moment add returns (before the
// watch has started and listed itself), and then the running watch.
TEST(ServiceHome, SteeringFindsTheServicesWatchByItsWorkingCopy) {
    ServiceSandbox box;
    ASSERT_EQ(run_tool({"service", "add", "-C", box.worktree().string()}).exit_code, 0u);
    const std::string wt = box.worktree().string();
    fs::create_directories(box.worktree() / "sub");
    ChildOutput paused;
    {
        // The current directory alone names the working copy.
        const fs::path previous = fs::current_path();
        fs::current_path(box.worktree() / "sub");
        paused = run_tool({"pause"});
        fs::current_path(previous);
    }
    ASSERT_EQ(paused.exit_code, 0u) << paused.err;
    EXPECT_TRUE(fs::exists(box.service_home() / "paused"));
    EXPECT_FALSE(fs::exists(box.default_home() / "paused"));

    std::optional<BackgroundProcess> watch;
    const fs::path out = box.root() / "watch.out";
    {
        const std::vector<std::string> argv = box.exec_start();
        ASSERT_GE(argv.size(), 2u);
        watch.emplace(argv.front(), std::vector<std::string>{argv.begin() + 1, argv.end()}, out,
                      box.root() / "watch.err");
        ASSERT_TRUE(wait_until([&] { return fs::exists(box.service_home() / "watch.pid"); }));
    }

    const ChildOutput status = run_tool({"status", "-C", wt});
    ASSERT_EQ(status.exit_code, 0u) << status.err;
    EXPECT_NE(status.out.find((box.service_home() / "settings.json").string()), std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("paused"), std::string::npos) << status.out;

    const ChildOutput now = run_tool({"sync-now", "-C", wt});
    ASSERT_EQ(now.exit_code, 0u) << now.err;
    EXPECT_NE(now.out.find("asked the watch (process " + std::to_string(watch->pid()) + ")"),
              std::string::npos)
        << now.out;

    const ChildOutput resumed = run_tool({"resume", "-C", wt});
    ASSERT_EQ(resumed.exit_code, 0u) << resumed.err;
    EXPECT_FALSE(fs::exists(box.service_home() / "paused"));
    watch->request_stop();
    EXPECT_TRUE(watch->wait_for_exit(kPatience));
}

// A socket of the test's own, as the service manager's: each datagram is
// one notification.
class NotifySocket {
  public:
    explicit NotifySocket(const std::string& name) : name_(name) {
        fd_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        EXPECT_TRUE(fd_);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        if (name.front() == '@') {
            address.sun_path[0] = '\0';
        } else {
            ++length;
        }
        EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), length), 0)
            << std::strerror(errno);
    }

    // The next datagram, or nothing within `limit`.
    std::optional<std::string> next(std::chrono::milliseconds limit = kPatience) const {
        pollfd ready{fd_.get(), POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(limit.count())) != 1) {
            return std::nullopt;
        }
        char buffer[4096];
        const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
        return got < 0 ? std::nullopt : std::optional<std::string>(std::string(buffer, got));
    }

  private:
    std::string name_;
    UniqueFd fd_;
};

TEST(ServiceNotify, ReadyStatusWatchdogAndStoppingInOrder) {
    for (const bool abstract : {false, true}) {
        SCOPED_TRACE(abstract ? "abstract socket" : "socket file");
        const TemporaryHome home;
        const BehindRepos repos;
        const std::string name = abstract ? "@qel-notify-test-" + std::to_string(::getpid())
                                          : (repos.root() / "notify").string();
        const NotifySocket socket(name);
        ScopedEnvVar notify("NOTIFY_SOCKET", name);
        // Pings every 0.2 s: the watch, idle for its hour, must wake for them.
        ScopedEnvVar watchdog("WATCHDOG_USEC", std::string("400000"));
        ScopedEnvVar watchdog_pid("WATCHDOG_PID", std::nullopt);
        const fs::path out = repos.root() / "watch.out";
        const fs::path err = repos.root() / "watch.err";
        BackgroundProcess watch(tool_program(),
                                {"watch", "--push", "-C", repos.worktree_arg(), "--every", "1h"},
                                out, err);
        std::vector<std::string> got;
        const auto take = [&] {
            const std::optional<std::string> message = socket.next();
            ASSERT_TRUE(message) << "after " << got.size() << " datagrams; " << read_bytes(err);
            got.push_back(*message);
        };
        for (int i = 0; i < 2; ++i) {
            take();
        }
        ASSERT_EQ(got[0], "READY=1") << read_bytes(err);
        EXPECT_TRUE(got[1].starts_with("STATUS=in step, synced just now; next check ")) << got[1];
        EXPECT_EQ(got[1].size(), std::strlen("STATUS=in step, synced just now; next check 13:45"))
            << got[1];
        // The first round's ping, then the idle watch's.
        std::size_t pings = 0;
        while (pings < 3) {
            take();
            if (got.back() == "WATCHDOG=1") {
                ++pings;
            } else {
                ASSERT_TRUE(got.back().starts_with("STATUS=in step, synced ")) << got.back();
            }
        }
        watch.request_stop();
        ASSERT_EQ(watch.wait_for_exit(kPatience), std::optional<std::uint32_t>(0u))
            << read_bytes(err);
        std::optional<std::string> last;
        while (const std::optional<std::string> message = socket.next(std::chrono::seconds(2))) {
            last = message;
        }
        EXPECT_EQ(last, std::optional<std::string>("STOPPING=1"));
    }
}

// With standard error the journal's stream, a failed round is a warning:
// "<4>" before the line. Off the journal the line is as ever.
TEST(ServiceJournal, FailedRoundsAreWarningsOnTheJournalOnly) {
    for (const bool journal : {true, false}) {
        SCOPED_TRACE(journal ? "on the journal" : "off it");
        const TemporaryHome home;
        const BehindRepos repos;
        fs::rename(repos.remote(), repos.root() / "moved.git");  // origin is away
        const fs::path out = repos.root() / "watch.out";
        const fs::path err = repos.root() / "watch.err";
        write_text(err, "");
        struct stat status {};
        ASSERT_EQ(::stat(err.c_str(), &status), 0);
        ScopedEnvVar stream("JOURNAL_STREAM", journal ? std::optional<NativeString>(
                                                            std::to_string(status.st_dev) + ":" +
                                                            std::to_string(status.st_ino))
                                                      : std::nullopt);
        BackgroundProcess watch(tool_program(),
                                {"watch", "--push", "-C", repos.worktree_arg(), "--every", "1h"},
                                out, err);
        ASSERT_TRUE(wait_until([&] { return !lines_of(read_bytes(err)).empty(); }));
        watch.request_stop();
        ASSERT_TRUE(watch.wait_for_exit(kPatience));
        const std::vector<std::string> lines = lines_of(read_bytes(err));
        ASSERT_FALSE(lines.empty());
        for (const std::string& line : lines) {
            EXPECT_EQ(line.starts_with("<4>20"), journal) << line;
            EXPECT_EQ(line.find("not synced") != std::string::npos ||
                          line.find("not there") != std::string::npos,
                      true)
                << line;
        }
    }
}

}  // namespace
}  // namespace qel::testing
