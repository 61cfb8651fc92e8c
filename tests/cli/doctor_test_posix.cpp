// `qel-sync doctor` on prepared broken setups, each with real git and real
// programs: a git too old for the sync, a working copy without an identity,
// remotes that want a password, are away or are missing, a service
// environment without the ssh agent, a signing program that waits for a
// passphrase, inotify budgets too small for the tree, a lock a killed git
// left, a nested repository and a file over the size limit, homes that
// cannot be written or made. Each finding is compared with the fix a person would write; a
// clean setup gives exit code 0. POSIX only: the stand-ins for systemctl,
// gpg and ssh are shell scripts.

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixed_answer_server_posix.hpp"
#include "sync_fixtures/closed_port_posix.hpp"
#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/fixture_failure.hpp"
#include "sync_fixtures/fixture_process.hpp"
#include "sync_fixtures/fixture_test.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/native_text.hpp"
#include "tool_test_support.hpp"

namespace qel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

void write_script(const fs::path& path, const std::string& text) {
    write_bytes(path, "#!/bin/sh\n" + text);
    fs::permissions(path, fs::perms::owner_all);
}

// An inotify instance of the test's own, closed on every path.
class HeldInotify {
  public:
    HeldInotify() : fd_(::inotify_init1(IN_CLOEXEC)) {}
    ~HeldInotify() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    HeldInotify(const HeldInotify&) = delete;
    HeldInotify& operator=(const HeldInotify&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

struct DoctorRun {
    std::uint32_t exit_code = 0;
    json report;
    std::string out;
    std::string err;

    // The findings of one check.
    std::vector<json> of(const std::string& check) const {
        std::vector<json> found;
        for (const json& finding : report.at("findings")) {
            if (finding.at("check") == check) {
                found.push_back(finding);
            }
        }
        return found;
    }
    std::vector<std::string> checks() const {
        std::vector<std::string> names;
        for (const json& finding : report.at("findings")) {
            names.push_back(finding.at("check"));
        }
        return names;
    }
    bool has_note(const std::string& words) const {
        for (const json& note : report.at("notes")) {
            if (note.get<std::string>().find(words) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

// A working copy one commit behind its origin with an identity of its own,
// no global or system git configuration, a home of the test's own, a
// systemctl that finds no user manager and an inotify budget no tree
// reaches: a setup with nothing to fix, which each test breaks in one way.
class DoctorSetup {
  public:
    DoctorSetup()
        : path_("PATH", utf8_to_native(path_to_utf8(bin()) + ":" +
                                       get_env_text("PATH").value_or("/usr/bin:/bin"))) {
        fs::create_directories(bin());
        fs::create_directories(inotify_settings());
        write_script(bin() / "systemctl",
                     "echo 'Failed to connect to bus: No medium found' >&2\nexit 1\n");
        set_inotify("max_user_watches", 100000000);
        set_inotify("max_user_instances", 100000000);
        set_inotify("max_queued_events", 16384);
    }

    // One of the kernel's inotify settings, as the doctor reads it.
    void set_inotify(const std::string& name, std::uint64_t value) const {
        write_bytes(inotify_settings() / name, std::to_string(value) + "\n");
    }

    const fs::path& worktree_path() const { return worktree_; }
    std::string worktree() const { return path_to_utf8(worktree_); }
    fs::path bin() const { return home_.dir() / "bin"; }
    fs::path inotify_settings() const { return home_.dir() / "inotify"; }
    fs::path state() const { return home_.dir() / "state"; }
    const fs::path& root() const { return repos_.root(); }
    TemporaryHome& home() { return home_; }

    DoctorRun doctor(std::vector<std::string> more = {}) const {
        std::vector<std::string> args{"doctor", "-C", worktree(), "--json"};
        args.insert(args.end(), more.begin(), more.end());
        const ChildOutput run = run_tool(args);
        DoctorRun result;
        result.exit_code = run.exit_code;
        result.out = run.out;
        result.err = run.err;
        try {
            result.report = json::parse(run.out);
        } catch (const json::exception& error) {
            fail_test(std::string("doctor printed no JSON: ") + error.what() + "\n" + run.out +
                      run.err);
        }
        return result;
    }

  private:
    TemporaryHome home_;
    BehindRepos repos_;
    fs::path worktree_ = repos_.worktree();
    ScopedEnvVar global_{"GIT_CONFIG_GLOBAL", utf8_to_native("/dev/null")};
    ScopedEnvVar system_{"GIT_CONFIG_NOSYSTEM", utf8_to_native("1")};
    ScopedEnvVar inotify_{"QEL_SYNC_TEST_INOTIFY_SETTINGS",
                          utf8_to_native(path_to_utf8(inotify_settings()))};
    // The per-user list of working copies is the test's own.
    ScopedEnvVar state_{"XDG_STATE_HOME", utf8_to_native(path_to_utf8(state()))};
    ScopedEnvVar ssh_{"GIT_SSH_COMMAND", std::nullopt};
    ScopedEnvVar path_;
};

class Doctor : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!git_available()) {
            GTEST_SKIP() << "needs git";
        }
    }
};

TEST_F(Doctor, ACleanSetupHasNothingToFixAndExitsWithZero) {
    run_fixture_test([] {
        const DoctorSetup setup;
        const DoctorRun run = setup.doctor();
        EXPECT_EQ(run.report.at("findings"), json::array()) << run.report.dump(2);
        EXPECT_EQ(run.report.at("ok"), true);
        EXPECT_EQ(run.exit_code, 0u) << run.report.dump(2);
        // Without a user manager, what was not checked is said.
        EXPECT_TRUE(
            run.has_note("the service's environment was not checked: no systemd user "
                         "manager answered (Failed to connect to bus: No medium found)"));
    });
}

// A git older than what some commands need, in every other respect the
// real one: what each version still allows is said.
TEST_F(Doctor, AGitOlderThanACommandNeedsIsAFindingThatSaysWhichCommandsStillWork) {
    run_fixture_test([] {
        const DoctorSetup setup;
        const auto real_git = find_on_path("git");
        ASSERT_TRUE(real_git);
        const std::pair<const char*, const char*> cases[] = {
            {"2.37.1",
             "git 2.37.1 is too old for sync and watch --push, which need git 2.38 (git "
             "merge-tree --write-tree), and for resolve and restore, which sync after; pull, "
             "watch and history work with it"},
            {"2.30.2",
             "git 2.30.2 is too old for every command: pull, watch and history need git 2.31 "
             "(git rev-parse --path-format), sync, watch --push, resolve and restore git 2.38 "
             "(git merge-tree --write-tree)"},
        };
        for (const auto& [version, problem] : cases) {
            SCOPED_TRACE(version);
            write_script(setup.bin() / "git", std::string("if [ \"$1\" = --version ]; then echo "
                                                          "'git version ") +
                                                  version + "'; exit 0; fi\nexec '" +
                                                  path_to_utf8(*real_git) + "' \"$@\"\n");
            const DoctorRun run = setup.doctor();
            EXPECT_EQ(run.checks(), std::vector<std::string>{"git"}) << run.report.dump(2);
            ASSERT_EQ(run.of("git").size(), 1u);
            EXPECT_EQ(run.of("git")[0].at("problem"), problem);
            EXPECT_EQ(run.of("git")[0].at("fix"),
                      json(std::vector<std::string>{
                          "install git 2.38 or later (Debian 12, Ubuntu 23.04 and later have "
                          "it), then check: git --version"}));
            EXPECT_EQ(run.exit_code, 1u);
        }
    });
}

TEST_F(Doctor, AWorkingCopyWithoutAnIdentityGetsTheCommandsThatSetOne) {
    run_fixture_test([] {
        const DoctorSetup setup;
        git_ok(setup.worktree_path(), {"config", "--unset", "user.name"});
        git_ok(setup.worktree_path(), {"config", "--unset", "user.email"});
        const fs::path me = setup.root() / "me";
        fs::create_directories(me);
        const ScopedEnvVar home("HOME", me.native());
        const ScopedEnvVar email("EMAIL", std::nullopt);
        const ScopedEnvVar author("GIT_AUTHOR_NAME", std::nullopt);
        const ScopedEnvVar author_email("GIT_AUTHOR_EMAIL", std::nullopt);
        const ScopedEnvVar committer("GIT_COMMITTER_NAME", std::nullopt);
        const ScopedEnvVar committer_email("GIT_COMMITTER_EMAIL", std::nullopt);
        const DoctorRun run = setup.doctor();
        EXPECT_EQ(run.checks(), std::vector<std::string>{"identity"}) << run.report.dump(2);
        ASSERT_EQ(run.of("identity").size(), 1u);
        const std::vector<std::string> expected{
            "git -C " + setup.worktree() + " config user.name 'Your Name'",
            "git -C " + setup.worktree() + " config user.email you@example.org"};
        EXPECT_EQ(run.of("identity")[0].at("fix"), json(expected));
        EXPECT_EQ(run.exit_code, 1u);

        // With only the e-mail missing, only its command.
        git_ok(setup.worktree_path(), {"config", "user.name", "Me"});
        const DoctorRun half = setup.doctor();
        ASSERT_EQ(half.of("identity").size(), 1u) << half.report.dump(2);
        EXPECT_EQ(half.of("identity")[0].at("fix"), json(std::vector<std::string>{expected[1]}));
    });
}

TEST_F(Doctor, ARemoteThatCannotAnswerWithoutAPromptIsToldApartByItsCause) {
    run_fixture_test([] {
        const DoctorSetup setup;
        const qel::testing::ClosedPort closed;
        const FixedAnswerServer asks(http_response(
            "401 Unauthorized", "WWW-Authenticate: Basic realm=\"repo\"\r\n", "denied\n"));
        const FixedAnswerServer gone(http_response("404 Not Found", "", "no such repository\n"));
        struct Case {
            std::string url;
            std::string problem_start;
            std::string first_fix;
            std::string problem_names;  // git's words for the cause
        };
        const std::string git_c = "git -C " + setup.worktree();
        const std::vector<Case> cases{
            {asks.url(),
             "origin (" + asks.url() +
                 ") needs a user name and password, and no credential helper is configured to "
                 "give them without a prompt",
             "git config --global credential.helper store", "credential helper"},
            // git says the cause on the line after "unable to connect to <host>:".
            {"git://127.0.0.1:" + std::to_string(closed.port()) + "/repo.git",
             "origin (git://127.0.0.1:",
             git_c + " ls-remote origin HEAD   # once the network is back",
             ": fatal: unable to connect to 127.0.0.1: 127.0.0.1[0: 127.0.0.1]: errno=Connection "
             "refused"},
            {gone.url(), "origin (" + gone.url() + ") has no repository there",
             git_c + " remote set-url origin <url of your remote>", "remote: no such repository"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.url);
            git_ok(setup.worktree_path(), {"remote", "set-url", "origin", c.url});
            const DoctorRun run = setup.doctor({"--timeout", "20s"});
            EXPECT_EQ(run.checks(), std::vector<std::string>{"remote"}) << run.report.dump(2);
            ASSERT_EQ(run.of("remote").size(), 1u);
            const std::string problem = run.of("remote")[0].at("problem");
            EXPECT_TRUE(problem.starts_with(c.problem_start)) << problem;
            EXPECT_NE(problem.find(c.problem_names), std::string::npos) << problem;
            EXPECT_EQ(run.of("remote")[0].at("fix").at(0), c.first_fix);
            EXPECT_EQ(run.exit_code, 1u);
        }
        // With a credential helper that has nothing to give, the helper is named.
        git_ok(setup.worktree_path(), {"remote", "set-url", "origin", asks.url()});
        git_ok(setup.worktree_path(), {"config", "credential.helper", "cache --timeout=1"});
        const DoctorRun helped = setup.doctor({"--timeout", "20s"});
        ASSERT_EQ(helped.of("remote").size(), 1u) << helped.report.dump(2);
        EXPECT_EQ(helped.of("remote")[0].at("problem"),
                  "origin (" + asks.url() +
                      ") needs credentials that the credential helper (cache --timeout=1) did "
                      "not give without a prompt");
    });
}

// A credential helper that, like one backed by the desktop's keyring,
// gives credentials only within the desktop session: the service, which
// lacks the session's bus address, gets a finding and the import that fixes
// it; the shell gets none.
TEST_F(Doctor, ACredentialHelperThatNeedsTheDesktopIsAFindingForTheServiceOnly) {
    run_fixture_test([] {
        const DoctorSetup setup;
        const FixedAnswerServer remote(
            http_response("401 Unauthorized", "WWW-Authenticate: Basic realm=\"repo\"\r\n",
                          "denied\n"),
            ref_advertisement(std::string(40, 'a')));
        write_script(setup.bin() / "desktop-helper",
                     "[ \"$1\" = get ] || exit 0\ncat >/dev/null\n"
                     "[ -n \"$DBUS_SESSION_BUS_ADDRESS\" ] || exit 0\n"
                     "echo username=me\necho password=secret\n");
        git_ok(setup.worktree_path(), {"remote", "set-url", "origin", remote.url()});
        const std::string helper = path_to_utf8(setup.bin() / "desktop-helper");
        git_ok(setup.worktree_path(), {"config", "credential.helper", helper});
        const ScopedEnvVar bus("DBUS_SESSION_BUS_ADDRESS", utf8_to_native("unix:path=/run/bus"));
        const ScopedEnvVar display("DISPLAY", std::nullopt);
        const ScopedEnvVar wayland("WAYLAND_DISPLAY", std::nullopt);

        const DoctorRun here = setup.doctor({"--timeout", "20s"});
        EXPECT_EQ(here.report.at("findings"), json::array()) << here.report.dump(2);
        EXPECT_EQ(here.exit_code, 0u);

        write_script(setup.bin() / "systemctl", "env -u DBUS_SESSION_BUS_ADDRESS\n");
        const DoctorRun run = setup.doctor({"--timeout", "20s"});
        ASSERT_EQ(run.checks(), std::vector<std::string>{"remote"}) << run.report.dump(2);
        EXPECT_EQ(run.of("remote")[0].at("scope"), "service");
        EXPECT_EQ(run.of("remote")[0].at("problem"),
                  "origin (" + remote.url() + ") needs credentials, and the credential helper (" +
                      helper + ") gives the service none: it needs the desktop session");
        EXPECT_EQ(run.of("remote")[0].at("fix"),
                  json(std::vector<std::string>{
                      "systemctl --user import-environment DBUS_SESSION_BUS_ADDRESS"}));
        EXPECT_EQ(run.exit_code, 1u);
    });
}

// An ssh stand-in that lets in only a client with an agent: it runs the
// remote's command on this machine when SSH_AUTH_SOCK names a socket.
void use_agent_only_ssh(const DoctorSetup& setup, const fs::path& remote) {
    write_script(setup.bin() / "agent-ssh",
                 "[ \"$1\" = -G ] && exit 1\n"
                 "if [ ! -S \"$SSH_AUTH_SOCK\" ]; then\n"
                 "  echo 'git@example.org: Permission denied (publickey).' >&2; exit 255\n"
                 "fi\nshift\nexec sh -c \"$*\"\n");
    git_ok(setup.worktree_path(),
           {"config", "core.sshCommand", path_to_utf8(setup.bin() / "agent-ssh")});
    git_ok(setup.worktree_path(),
           {"remote", "set-url", "origin", "ssh://example.org" + path_to_utf8(remote)});
}

// An ssh command of the user's own, without BatchMode=yes, that waits for
// a passphrase: the doctor's time limit ends it, and the fix adds the
// option to that same command.
TEST_F(Doctor, AnSshCommandOfTheUsersOwnWithoutBatchModeIsNamedWithTheOptionToAdd) {
    run_fixture_test([] {
        const DoctorSetup setup;
        write_script(setup.bin() / "asking-ssh",
                     "[ \"$1\" = -G ] && exit 1\n"
                     "case \" $* \" in *' BatchMode=yes '*) echo 'Permission denied' >&2; exit "
                     "255;; esac\nsleep 30\n");
        const std::string command = path_to_utf8(setup.bin() / "asking-ssh");
        git_ok(setup.worktree_path(), {"config", "core.sshCommand", command});
        git_ok(setup.worktree_path(), {"remote", "set-url", "origin", "ssh://example.org/notes"});
        const auto started = std::chrono::steady_clock::now();
        const DoctorRun run = setup.doctor({"--timeout", "1s"});
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
        ASSERT_EQ(run.checks(), std::vector<std::string>{"remote"}) << run.report.dump(2);
        EXPECT_EQ(run.of("remote")[0].at("problem"),
                  "origin gave no answer within 1s, and your ssh command (" + command +
                      ") has no BatchMode=yes: ssh waits for an answer on a terminal, which the "
                      "service has none of");
        EXPECT_EQ(run.of("remote")[0].at("fix"),
                  json(std::vector<std::string>{"git -C " + setup.worktree() +
                                                " config core.sshCommand '" + command +
                                                " -o BatchMode=yes'"}));
        EXPECT_EQ(run.exit_code, 1u);
    });
}

// A socket an agent would listen on, there for the object's lifetime.
class AgentSocket {
  public:
    explicit AgentSocket(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string text = path.native();
        if (fd_ < 0 || text.size() >= sizeof address.sun_path) {
            fail_test("cannot make a unix socket at " + text);
        }
        text.copy(address.sun_path, text.size());
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 1) != 0) {
            ::close(fd_);
            fail_test("cannot listen on " + text);
        }
    }
    ~AgentSocket() { ::close(fd_); }
    AgentSocket(const AgentSocket&) = delete;
    AgentSocket& operator=(const AgentSocket&) = delete;

  private:
    int fd_;
};

TEST_F(Doctor, AServiceEnvironmentWithoutTheSshAgentIsAFindingForTheServiceOnly) {
    run_fixture_test([] {
        const DoctorSetup setup;
        use_agent_only_ssh(setup, setup.root() / "fake-remote.git");
        const AgentSocket socket(setup.root() / "agent.sock");
        const ScopedEnvVar agent("SSH_AUTH_SOCK", (setup.root() / "agent.sock").native());
        // loginctl is asked about the user the environment names.
        const ScopedEnvVar user_name("USER", utf8_to_native("qel-doctor-test"));
        // The user manager's environment: this one without the agent; it
        // stops at logout.
        write_script(setup.bin() / "systemctl", "env -u SSH_AUTH_SOCK\n");
        write_script(setup.bin() / "loginctl", "echo Linger=no\n");
        const DoctorRun run = setup.doctor();
        EXPECT_EQ(run.checks(), std::vector<std::string>{"remote"}) << run.report.dump(2);
        ASSERT_EQ(run.of("remote").size(), 1u);
        EXPECT_EQ(run.of("remote")[0].at("scope"), "service");
        EXPECT_EQ(
            run.of("remote")[0].at("fix"),
            json(std::vector<std::string>{"systemctl --user import-environment SSH_AUTH_SOCK"}));
        EXPECT_EQ(run.exit_code, 1u);
        EXPECT_TRUE(run.has_note("loginctl enable-linger qel-doctor-test")) << run.report.dump(2);

        // Once imported, nothing to fix; the linger is a note, not a finding.
        write_script(setup.bin() / "systemctl", "env\n");
        const DoctorRun imported = setup.doctor();
        EXPECT_EQ(imported.report.at("findings"), json::array()) << imported.report.dump(2);
        EXPECT_EQ(imported.exit_code, 0u);
        EXPECT_TRUE(
            imported.has_note("git was checked here and in the environment a systemd user "
                              "service gets"));
    });
}

// SSH_AUTH_SOCK set, but to the socket of an agent that has ended: here,
// or in the service's environment only (imported from a session since
// gone), each with its own fix.
TEST_F(Doctor, AnAgentAddressThatNamesNoSocketIsToldFromAKeyTheAgentLacks) {
    run_fixture_test([] {
        const DoctorSetup setup;
        use_agent_only_ssh(setup, setup.root() / "fake-remote.git");
        const fs::path live = setup.root() / "agent.sock";
        const std::string stale = path_to_utf8(setup.root() / "ended-agent.sock");
        const AgentSocket socket(live);

        {
            const ScopedEnvVar agent("SSH_AUTH_SOCK", utf8_to_native(stale));
            const DoctorRun run = setup.doctor();
            ASSERT_EQ(run.checks(), std::vector<std::string>{"remote"}) << run.report.dump(2);
            EXPECT_EQ(run.of("remote")[0].at("problem"),
                      "origin (ssh://example.org" + path_to_utf8(setup.root()) +
                          "/fake-remote.git) needs an SSH key, and SSH_AUTH_SOCK (" + stale +
                          ") names no socket: the agent it named has ended");
            EXPECT_EQ(run.of("remote")[0].at("fix"),
                      json(std::vector<std::string>{"eval \"$(ssh-agent)\" && ssh-add"}));
            EXPECT_EQ(run.exit_code, 1u);
        }

        const ScopedEnvVar agent("SSH_AUTH_SOCK", live.native());
        write_script(setup.bin() / "systemctl",
                     "env | grep -v '^SSH_AUTH_SOCK='\necho 'SSH_AUTH_SOCK=" + stale + "'\n");
        const DoctorRun run = setup.doctor();
        ASSERT_EQ(run.checks(), std::vector<std::string>{"remote"}) << run.report.dump(2);
        EXPECT_EQ(run.of("remote")[0].at("scope"), "service");
        EXPECT_EQ(run.of("remote")[0].at("problem"),
                  "origin (ssh://example.org" + path_to_utf8(setup.root()) +
                      "/fake-remote.git) needs an SSH key, and the service's SSH_AUTH_SOCK (" +
                      stale + ") names no socket: the agent it named has ended");
        EXPECT_EQ(
            run.of("remote")[0].at("fix"),
            json(std::vector<std::string>{"systemctl --user import-environment "
                                          "SSH_AUTH_SOCK   # from a shell whose agent runs"}));
        EXPECT_EQ(run.exit_code, 1u);
    });
}

TEST_F(Doctor, AServicePathWithoutGitIsFoundAndTheRestOfItsChecksWait) {
    run_fixture_test([] {
        const DoctorSetup setup;
        const fs::path empty = setup.root() / "empty-bin";
        fs::create_directories(empty);
        // The user manager's PATH names only a folder without git.
        write_script(setup.bin() / "systemctl",
                     "env | grep -v '^PATH='\necho 'PATH=" + path_to_utf8(empty) + "'\n");
        const DoctorRun run = setup.doctor();
        EXPECT_EQ(run.checks(), std::vector<std::string>{"git"}) << run.report.dump(2);
        ASSERT_EQ(run.of("git").size(), 1u);
        EXPECT_EQ(run.of("git")[0].at("scope"), "service");
        EXPECT_EQ(run.of("git")[0].at("problem"),
                  "git is not found on the service's PATH (" + path_to_utf8(empty) + ")");
        EXPECT_EQ(run.of("git")[0].at("fix"),
                  json(std::vector<std::string>{"systemctl --user import-environment PATH"}));
        EXPECT_EQ(run.exit_code, 1u);
        // The object's members, in the order documented.
        std::vector<std::string> members;
        const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(run.out);
        for (const auto& [key, value] : ordered.items()) {
            members.push_back(key);
        }
        EXPECT_EQ(members, (std::vector<std::string>{"directory", "ok", "findings", "notes"}));
        EXPECT_EQ(run.report.at("ok"), false);
        EXPECT_EQ(run.report.at("directory"), setup.worktree());
    });
}

// The repository's refs and object files, to show that a check wrote none.
std::string refs_and_objects(const fs::path& worktree) {
    std::string listing = git_stdout(worktree, {"for-each-ref"});
    for (const auto& entry : fs::recursive_directory_iterator(worktree / ".git" / "objects")) {
        listing += "\n" + entry.path().string();
    }
    return listing;
}

TEST_F(Doctor, SigningThatWaitsForAPassphraseIsFoundWithinTheTimeLimitAndWritesNothing) {
    run_fixture_test([] {
        const DoctorSetup setup;
        // A gpg that fails at once in batch mode and otherwise waits for
        // its passphrase on a terminal the service does not have.
        write_script(setup.bin() / "prompting-gpg",
                     "case \" $* \" in *' --batch '*) echo 'gpg: cannot ask in batch mode' >&2; "
                     "exit 2;; esac\nread answer < /dev/tty 2>/dev/null\nsleep 60\n");
        git_ok(setup.worktree_path(), {"config", "commit.gpgSign", "true"});
        git_ok(setup.worktree_path(),
               {"config", "gpg.program", path_to_utf8(setup.bin() / "prompting-gpg")});
        const std::string before = refs_and_objects(setup.worktree_path());
        const auto started = std::chrono::steady_clock::now();
        const DoctorRun run = setup.doctor({"--timeout", "2s"});
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
        EXPECT_EQ(run.checks(), std::vector<std::string>{"signing"}) << run.report.dump(2);
        ASSERT_EQ(run.of("signing").size(), 1u);
        EXPECT_EQ(run.of("signing")[0].at("problem"),
                  "commit.gpgSign is on and git cannot sign a commit (gpg.format openpgp) without "
                  "a prompt: it did not finish within 2s, waiting for a passphrase prompt");
        EXPECT_EQ(run.of("signing")[0].at("fix").at(0),
                  "git -C " + setup.worktree() +
                      " config commit.gpgSign false   # or sign without a prompt:");
        EXPECT_EQ(run.exit_code, 1u);
        EXPECT_EQ(refs_and_objects(setup.worktree_path()), before);

        // A signer that answers at once: nothing to fix.
        write_script(setup.bin() / "prompting-gpg",
                     "cat >/dev/null\nprintf '\\n[GNUPG:] SIG_CREATED D 1 8 00 0 0\\n' >&2\n"
                     "printf -- '-----BEGIN PGP SIGNATURE-----\\n\\nxx\\n-----END PGP "
                     "SIGNATURE-----\\n'\n");
        const DoctorRun signs = setup.doctor({"--timeout", "10s"});
        EXPECT_EQ(signs.report.at("findings"), json::array()) << signs.report.dump(2);
        EXPECT_EQ(signs.exit_code, 0u);
        EXPECT_EQ(refs_and_objects(setup.worktree_path()), before);
    });
}

TEST_F(Doctor, SshSigningWithoutTheAgentInTheServiceIsAFindingForTheServiceOnly) {
    run_fixture_test([] {
        const DoctorSetup setup;
        // An ssh-keygen -Y sign that signs only with an agent: the
        // signature goes beside the file named last, as ssh-keygen's does.
        write_script(setup.bin() / "agent-keygen",
                     "[ -z \"$SSH_AUTH_SOCK\" ] && { echo 'Load key: agent refused' >&2; "
                     "exit 1; }\nfor last; do :; done\nprintf -- '-----BEGIN SSH "
                     "SIGNATURE-----\\nxx\\n-----END SSH SIGNATURE-----\\n' > \"$last.sig\"\n");
        write_bytes(setup.root() / "key.pub", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIE me\n");
        for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
                 {"commit.gpgSign", "true"},
                 {"gpg.format", "ssh"},
                 {"gpg.ssh.program", path_to_utf8(setup.bin() / "agent-keygen")},
                 {"user.signingKey", path_to_utf8(setup.root() / "key.pub")}}) {
            git_ok(setup.worktree_path(), {"config", key, value});
        }
        const ScopedEnvVar agent("SSH_AUTH_SOCK", (setup.root() / "agent.sock").native());
        write_script(setup.bin() / "systemctl", "env -u SSH_AUTH_SOCK\n");
        const DoctorRun run = setup.doctor();
        EXPECT_EQ(run.checks(), std::vector<std::string>{"signing"}) << run.report.dump(2);
        ASSERT_EQ(run.of("signing").size(), 1u);
        EXPECT_EQ(run.of("signing")[0].at("scope"), "service");
        EXPECT_EQ(
            run.of("signing")[0].at("fix"),
            json(std::vector<std::string>{"systemctl --user import-environment SSH_AUTH_SOCK"}));
        EXPECT_EQ(run.exit_code, 1u);
    });
}

// A gpg whose key is in a GNUPGHOME of the session's: the service, which
// lacks that variable, cannot sign, and is told to import it (and only it:
// no desktop variable is set here).
TEST_F(Doctor, GpgSigningWithoutTheSessionsGnupgHomeIsAFindingForTheServiceOnly) {
    run_fixture_test([] {
        const DoctorSetup setup;
        write_script(setup.bin() / "home-gpg",
                     "[ -n \"$GNUPGHOME\" ] || { echo 'gpg: no default secret key' >&2; exit 2; }\n"
                     "cat >/dev/null\nprintf '\\n[GNUPG:] SIG_CREATED D 1 8 00 0 0\\n' >&2\n"
                     "printf -- '-----BEGIN PGP SIGNATURE-----\\n\\nxx\\n-----END PGP "
                     "SIGNATURE-----\\n'\n");
        git_ok(setup.worktree_path(), {"config", "commit.gpgSign", "true"});
        git_ok(setup.worktree_path(),
               {"config", "gpg.program", path_to_utf8(setup.bin() / "home-gpg")});
        const ScopedEnvVar gnupg("GNUPGHOME", (setup.root() / "gnupg").native());
        const ScopedEnvVar agent_info("GPG_AGENT_INFO", std::nullopt);
        const ScopedEnvVar display("DISPLAY", std::nullopt);
        const ScopedEnvVar wayland("WAYLAND_DISPLAY", std::nullopt);
        const ScopedEnvVar bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        write_script(setup.bin() / "systemctl", "env -u GNUPGHOME\n");
        const DoctorRun run = setup.doctor();
        ASSERT_EQ(run.checks(), std::vector<std::string>{"signing"}) << run.report.dump(2);
        EXPECT_EQ(run.of("signing")[0].at("scope"), "service");
        // git 2.40 and later add gpg's own words after a colon.
        const std::string problem = run.of("signing")[0].at("problem");
        EXPECT_TRUE(
            problem.starts_with("commit.gpgSign is on and git cannot sign a commit "
                                "(gpg.format openpgp) without a prompt: error: gpg "
                                "failed to sign the data"))
            << problem;
        EXPECT_EQ(run.of("signing")[0].at("fix"),
                  json(std::vector<std::string>{"systemctl --user import-environment GNUPGHOME"}));
        EXPECT_EQ(run.exit_code, 1u);
    });
}

// Each of inotify's budgets too small for a watch of the tree: its
// instances (one is held here, so that one is in use whatever else runs),
// its watches (five folders, the top one too, and room for three at most),
// its queue (lowered below the kernel's default).
struct FileEventCase {
    const char* name;
    const char* setting;
    std::uint64_t value;
    const char* problem_start;
    const char* fix;
};

TEST_F(Doctor, InotifyBudgetsTooSmallForTheTreeAreFindingsWithTheSysctlThatRaisesThem) {
    if (!fs::exists("/proc/sys/fs/inotify/max_user_watches")) {
        fail_test("inotify is Linux's, and this test runs on Linux only");
    }
    const FileEventCase cases[] = {
        {"instances", "max_user_instances", 1, "your processes hold ",
         "sudo sysctl fs.inotify.max_user_instances=1024"},
        {"watches", "max_user_watches", 3, "the tree has 5 folders and inotify has watches for ",
         "sudo sysctl fs.inotify.max_user_watches=524288"},
        {"queue", "max_queued_events", 1000,
         "fs.inotify.max_queued_events is 1000, below the kernel's default of 16384: ",
         "sudo sysctl fs.inotify.max_queued_events=65536"},
    };
    const HeldInotify held;
    ASSERT_GE(held.get(), 0);
    for (const FileEventCase& c : cases) {
        SCOPED_TRACE(c.name);
        run_fixture_test([&] {
            const DoctorSetup setup;
            fs::create_directories(setup.worktree_path() / "a" / "b" / "c");
            fs::create_directories(setup.worktree_path() / "d");
            EXPECT_EQ(setup.doctor().report.at("findings"), json::array());
            setup.set_inotify(c.setting, c.value);
            const DoctorRun run = setup.doctor();
            EXPECT_EQ(run.checks(), std::vector<std::string>{"file-events"}) << run.report.dump(2);
            ASSERT_EQ(run.of("file-events").size(), 1u);
            const std::string problem = run.of("file-events")[0].at("problem");
            EXPECT_TRUE(problem.starts_with(c.problem_start)) << problem;
            const std::string setting =
                std::string(c.fix).substr(std::string("sudo sysctl ").size());
            EXPECT_EQ(run.of("file-events")[0].at("fix"),
                      json(std::vector<std::string>{
                          c.fix, "echo " + setting +
                                     " | sudo tee -a /etc/sysctl.d/90-qel-sync.conf   # after "
                                     "restarts too"}));
            EXPECT_EQ(run.exit_code, 1u);
        });
    }
}

TEST_F(Doctor, AnIndexLockOlderThanAMinuteWithNoGitRunningIsStale) {
    run_fixture_test([] {
        const DoctorSetup setup;
        const fs::path lock = setup.worktree_path() / ".git" / "index.lock";
        write_bytes(lock, "");
        // A fresh one may belong to a git that runs now.
        EXPECT_EQ(setup.doctor().report.at("findings"), json::array());
        fs::last_write_time(lock, fs::file_time_type::clock::now() - 3min);
        const DoctorRun run = setup.doctor();
        EXPECT_EQ(run.checks(), std::vector<std::string>{"index-lock"}) << run.report.dump(2);
        ASSERT_EQ(run.of("index-lock").size(), 1u);
        EXPECT_EQ(run.of("index-lock")[0].at("fix"),
                  json(std::vector<std::string>{"rm " + path_to_utf8(lock)}));
        EXPECT_EQ(run.exit_code, 1u);
    });
}

TEST_F(Doctor, ANestedRepositoryAndAFileOverTheSizeLimitAreNamedAsLeftOut) {
    run_fixture_test([] {
        const DoctorSetup setup;
        git_ok(setup.worktree_path(), {"init", "-q", "inner"});
        write_bytes(setup.worktree_path() / "big.bin", std::string(2 * 1024 * 1024, 'x'));
        write_bytes(setup.worktree_path() / "small.txt", "small\n");
        const std::string ignore = setup.worktree() + "/.gitignore";
        // Without --max-file-size no size is too large.
        const DoctorRun unlimited = setup.doctor();
        EXPECT_EQ(unlimited.checks(), std::vector<std::string>{"nested-repository"})
            << unlimited.report.dump(2);

        const DoctorRun run = setup.doctor({"--max-file-size", "1M"});
        EXPECT_EQ(run.checks(), (std::vector<std::string>{"file-size", "nested-repository"}))
            << run.report.dump(2);
        ASSERT_EQ(run.of("file-size").size(), 1u);
        EXPECT_EQ(run.of("file-size")[0].at("problem"),
                  "big.bin is 2.0 MiB, over --max-file-size (1.0 MiB): sync leaves it out");
        EXPECT_EQ(run.of("file-size")[0].at("fix").at(0),
                  "echo /big.bin >> " + ignore + "   # to leave it out on purpose");
        ASSERT_EQ(run.of("nested-repository").size(), 1u);
        EXPECT_EQ(run.of("nested-repository")[0].at("fix").at(0),
                  "echo /inner/ >> " + ignore + "   # to leave it out on purpose");
        EXPECT_EQ(run.exit_code, 1u);

        // The fixes it names make it content.
        write_bytes(setup.worktree_path() / ".gitignore", "/big.bin\n/inner/\n");
        const DoctorRun fixed = setup.doctor({"--max-file-size", "1M"});
        EXPECT_EQ(fixed.report.at("findings"), json::array()) << fixed.report.dump(2);
        EXPECT_EQ(fixed.exit_code, 0u);
    });
}

// Homes qel-sync cannot keep its record in, whoever runs the test (root
// too: /proc takes no file from anyone).
TEST_F(Doctor, AHomeThatCannotBeWrittenOrMadeIsAFindingWithItsFix) {
    run_fixture_test([] {
        DoctorSetup setup;
        const fs::path file = setup.root() / "home-file";
        write_bytes(file, "not a directory\n");
        const std::string shown = path_to_utf8(file);
        struct HomeCase {
            fs::path home;
            std::string problem;
            std::vector<std::string> fix;
        };
        const HomeCase cases[] = {
            {file,
             "the home " + shown + " is no directory: qel-sync cannot keep its record there",
             {"mv " + shown + " " + shown + ".old"}},
            {file / "home",
             "the home " + shown + "/home cannot be made: " + shown + " is no directory",
             {"mv " + shown + " " + shown + ".old"}},
            {"/proc/sys",
             "the home /proc/sys cannot be written: qel-sync cannot keep its record there",
             {"chmod u+rwx /proc/sys"}},
            {"/proc/qel-sync/home",
             "the home /proc/qel-sync/home cannot be made: /proc is not writable for you",
             {"sudo install -d -o \"$(id -un)\" /proc/qel-sync/home",
              "or give qel-sync a home of yours: --home <dir>"}},
        };
        for (const HomeCase& c : cases) {
            SCOPED_TRACE(path_to_utf8(c.home));
            setup.home().point_at(c.home);
            const DoctorRun run = setup.doctor();
            ASSERT_EQ(run.checks(), std::vector<std::string>{"home"}) << run.report.dump(2);
            EXPECT_EQ(run.of("home")[0].at("problem"), c.problem);
            EXPECT_EQ(run.of("home")[0].at("fix"), json(c.fix));
            EXPECT_EQ(run.exit_code, 1u);
        }
    });
}

// The service's home is its StateDirectory= under the user manager's
// XDG_STATE_HOME: one that cannot be made there is the service's finding.
TEST_F(Doctor, AServiceHomeThatCannotBeMadeIsAFindingForTheServiceOnly) {
    run_fixture_test([] {
        const DoctorSetup setup;
        const fs::path file = setup.root() / "state-file";
        write_bytes(file, "not a directory\n");
        const std::string shown = path_to_utf8(file);
        write_script(setup.bin() / "systemctl",
                     "env | grep -v '^XDG_STATE_HOME='\necho 'XDG_STATE_HOME=" + shown + "'\n");
        const DoctorRun run = setup.doctor();
        ASSERT_EQ(run.checks(), std::vector<std::string>{"home"}) << run.report.dump(2);
        EXPECT_EQ(run.of("home")[0].at("scope"), "service");
        // <XDG_STATE_HOME>/qel-sync/<instance>, the instance as the
        // DoctorParts tests show it.
        const std::string problem = run.of("home")[0].at("problem");
        EXPECT_TRUE(problem.starts_with("the home " + shown + "/qel-sync/")) << problem;
        EXPECT_TRUE(problem.ends_with(" cannot be made: " + shown + " is no directory")) << problem;
        EXPECT_EQ(run.of("home")[0].at("fix"),
                  json(std::vector<std::string>{"mv " + shown + " " + shown + ".old"}));
        EXPECT_EQ(run.exit_code, 1u);
    });
}

// A watch started with a --home of its own is found through the per-user
// list of working copies, as status -C finds it.
TEST_F(Doctor, TheHomeOfTheWorkingCopysLastWatchIsCheckedToo) {
    run_fixture_test([] {
        const DoctorSetup setup;
        const fs::path file = setup.root() / "watch-home";
        write_bytes(file, "not a directory\n");
        const json list =
            json::array({{{"worktree", path_to_utf8(fs::canonical(setup.worktree_path()))},
                          {"home", path_to_utf8(file)}}});
        fs::create_directories(setup.state() / "qel-sync");
        write_bytes(setup.state() / "qel-sync" / "working-copies", list.dump());
        const DoctorRun run = setup.doctor();
        ASSERT_EQ(run.checks(), std::vector<std::string>{"home"}) << run.report.dump(2);
        EXPECT_EQ(run.of("home")[0].at("problem"),
                  "the home " + path_to_utf8(file) +
                      " is no directory: qel-sync cannot keep its record there (the home of "
                      "this working copy's last watch)");
        EXPECT_EQ(run.exit_code, 1u);
    });
}

TEST_F(Doctor, TheTextFormSaysWhatToFixAndCountsIt) {
    run_fixture_test([] {
        const DoctorSetup setup;
        git_ok(setup.worktree_path(), {"init", "-q", "inner"});
        const ChildOutput run = run_tool({"doctor", "-C", setup.worktree()});
        const std::string ignore = setup.worktree() + "/.gitignore";
        EXPECT_EQ(run.out,
                  "qel-sync doctor: " + setup.worktree() +
                      "\n"
                      "fix: inner/ is a repository of its own inside the working copy: sync "
                      "leaves it and everything in it out\n"
                      "    echo /inner/ >> " +
                      ignore +
                      "   # to leave it out on purpose\n"
                      "    or make it a submodule: git -C " +
                      setup.worktree() +
                      " submodule add <its url> inner\n"
                      "note: the service's environment was not checked: no systemd user manager "
                      "answered (Failed to connect to bus: No medium found); git was checked in "
                      "this environment only\n"
                      "1 thing to fix\n");
        EXPECT_EQ(run.exit_code, 1u);
    });
}

}  // namespace
}  // namespace qel::testing
