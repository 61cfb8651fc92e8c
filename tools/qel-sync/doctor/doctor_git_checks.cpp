#include "doctor/doctor_git_checks.hpp"

#include <array>
#include <charconv>
#include <random>
#include <system_error>
#include <variant>

#include <qel_sync/git/git_words.hpp>
#include <qel_sync/process/run_program.hpp>

#include "command_line/arguments.hpp"
#include "doctor/doctor_platform.hpp"
#include "rounds/git_environment.hpp"
#include "output/shown_text.hpp"

namespace qel::cli {

namespace fs = std::filesystem;

namespace {

// Variables by which a credential helper, an ssh agent or a signing
// program finds the user's session; a service sees them only once imported.
using Names = std::vector<const char*>;
const Names kAgentVariables = {"SSH_AUTH_SOCK"};
const Names kDesktopVariables = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
const Names kGpgVariables = {"GNUPGHOME", "GPG_AGENT_INFO", "DISPLAY", "WAYLAND_DISPLAY",
                             "DBUS_SESSION_BUS_ADDRESS"};
const Names kSshSigningVariables = {"SSH_AUTH_SOCK"};

// The line of git's standard error that says what went wrong.
std::string reason_of(const GitError& error) {
    if (std::holds_alternative<Timeout>(error)) {
        return "no answer in time";
    }
    const auto* nonzero = std::get_if<Nonzero>(&error);
    if (nonzero == nullptr) {
        return to_string(error);
    }
    std::string_view rest = nonzero->stderr_text;
    std::string_view chosen;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.remove_suffix(1);
        }
        // git's last "fatal: Could not read from remote repository." says
        // less than the line before it.
        if (!line.empty() && !git_says(line, GitSaying::CouldNotReadFromRemote)) {
            if (!chosen.empty() && chosen.ends_with(':')) {
                // "unable to connect to <host>:" says why on the line after.
                return std::string(chosen) + " " + std::string(line);
            }
            chosen = line;
            if (!chosen.ends_with(':')) {
                break;
            }
            continue;
        }
        if (chosen.empty()) {
            chosen = line;
        }
    }
    return std::string(chosen);
}

std::optional<std::string> variable(const Variables& variables, const char* name) {
    const auto found = variables.find(name);
    if (found == variables.end() || found->second.empty()) {
        return std::nullopt;
    }
    return found->second;
}

// ssh://, git+ssh:// and the scp form host:path (no "://", no "/" before
// the colon).
bool ssh_url(std::string_view url) {
    if (url.starts_with("ssh://") || url.starts_with("git+ssh://") ||
        url.starts_with("ssh+git://")) {
        return true;
    }
    if (url.find("://") != std::string_view::npos) {
        return false;
    }
    const std::size_t colon = url.find(':');
    return colon != std::string_view::npos && colon > 1 &&
           url.substr(0, colon).find('/') == std::string_view::npos;
}

// A directory of its own for the objects the signing test writes, removed
// on every path.
class ScratchObjects {
  public:
    ScratchObjects() {
        std::random_device random;
        std::error_code error;
        const fs::path base = fs::temp_directory_path(error);
        for (int attempt = 0; !error && attempt < 8 && path_.empty(); ++attempt) {
            const fs::path candidate = base / ("qel-sync-doctor-" + std::to_string(random()));
            if (fs::create_directory(candidate, error)) {
                path_ = candidate;
            }
        }
    }
    ~ScratchObjects() {
        if (!path_.empty()) {
            std::error_code ignored;
            fs::remove_all(path_, ignored);
        }
    }
    ScratchObjects(const ScratchObjects&) = delete;
    ScratchObjects& operator=(const ScratchObjects&) = delete;

    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

class GitChecks {
  public:
    GitChecks(const GitCheckInput& input, const CheckedEnvironment& environment)
        : input_(input),
          environment_(environment),
          limit_(Duration::from_secs(static_cast<std::uint64_t>(input.limit.count()))),
          dir_(pasteable_quoted(input.shown)) {}

    std::vector<Finding> run() {
        if (!check_version()) {
            return std::move(findings_);
        }
        if (!check_working_copy()) {
            return std::move(findings_);
        }
        const bool identity = check_identity();
        check_remote();
        if (identity) {
            check_signing();
        }
        return std::move(findings_);
    }

  private:
    GitResult git(std::initializer_list<GitArg> args,
                  const std::vector<EnvironmentChange>& more = {}) const {
        std::vector<EnvironmentChange> changes = environment_.changes;
        changes.insert(changes.end(), more.begin(), more.end());
        return run_git(std::span<const GitArg>(args.begin(), args.size()), std::nullopt, limit_,
                       changes);
    }

    std::vector<EnvironmentChange> no_prompt() const {
        return git_environment_for(input_.directory, limit_);
    }

    // Those of `wanted` set for the doctor and missing for the service.
    std::vector<std::string> missing_for_service(const Names& wanted) const {
        std::vector<std::string> names;
        if (environment_.service) {
            for (const char* name : wanted) {
                if (variable(input_.own, name) && !variable(environment_.variables, name)) {
                    names.push_back(name);
                }
            }
        }
        return names;
    }

    static std::string import_command(const std::vector<std::string>& names) {
        std::string command = "systemctl --user import-environment";
        for (const std::string& name : names) {
            command += " " + name;
        }
        return command;
    }

    void add(std::string check, std::string problem, std::vector<std::string> fix) {
        findings_.push_back({std::move(check), std::move(problem), std::move(fix)});
    }

    // `git --version` of the git this environment finds. run_git finds git
    // on the doctor's own PATH, so the service's is searched here; its
    // other checks run the doctor's git in the service's environment.
    std::optional<std::string> version_text() {
        if (!environment_.service) {
            const GitResult said = git({"--version"});
            if (said) {
                return *said;
            }
            if (std::holds_alternative<SpawnFailed>(said.error())) {
                add("git", "git is not found on PATH", {install_git_command()});
            } else {
                add("git", "git --version failed: " + reason_of(said.error()),
                    {"git --version   # run it by hand to see why"});
            }
            return std::nullopt;
        }
        const std::string path = variable(environment_.variables, "PATH").value_or("");
        const std::optional<fs::path> found = find_in_search_path(path, "git");
        if (!found) {
            add("git",
                "git is not found on the service's PATH (" + (path.empty() ? "not set" : path) +
                    ")",
                {"systemctl --user import-environment PATH"});
            return std::nullopt;
        }
        const std::string program = path_as_text(*found);
        const std::array<ProcessArg, 1> args{"--version"};
        ProgramRun run;
        run.program = program;
        run.args = args;
        run.environment = environment_.changes;
        run.time_limit = input_.limit;
        const CapturedProgram said = capture_program(run);
        if (!said.outcome.succeeded()) {
            add("git", program + " --version failed in the service's environment",
                {program + " --version   # run it by hand to see why"});
            return std::nullopt;
        }
        std::string text = said.out;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        return text;
    }

    bool check_version() {
        const std::optional<std::string> said = version_text();
        if (!said) {
            return false;
        }
        const std::optional<GitVersion> version = parse_git_version(*said);
        if (!version) {
            add("git", "git --version said '" + *said + "', which names no version",
                {"install git 2.38 or later"});
            return true;
        }
        const std::string named = "git " + std::to_string(version->major) + "." +
                                  std::to_string(version->minor) + "." +
                                  std::to_string(version->patch);
        const std::vector<std::string> fix{
            "install git 2.38 or later (Debian 12, Ubuntu 23.04 and later have it), then "
            "check: git --version"};
        if (*version < kPullGitVersion) {
            add("git",
                named +
                    " is too old for every command: pull, watch and history need git 2.31 (git "
                    "rev-parse --path-format), sync, watch --push, resolve and restore git 2.38 "
                    "(git merge-tree --write-tree)",
                fix);
        } else if (*version < kSyncGitVersion) {
            add("git",
                named +
                    " is too old for sync and watch --push, which need git 2.38 (git merge-tree "
                    "--write-tree), and for resolve and restore, which sync after; pull, watch "
                    "and history work with it",
                fix);
        }
        return true;
    }

    bool check_working_copy() {
        const GitResult top = git({"-C", input_.directory, "rev-parse", "--show-toplevel"});
        if (!top) {
            add("working-copy", input_.shown + " is no git working copy: " + reason_of(top.error()),
                {"git clone <url of your remote> " + dir_});
            return false;
        }
        return true;
    }

    bool check_identity() {
        const GitResult author = git(
            {"-C", input_.directory, "-c", "user.useConfigOnly=true", "var", "GIT_AUTHOR_IDENT"});
        const GitResult committer = git({"-C", input_.directory, "-c", "user.useConfigOnly=true",
                                         "var", "GIT_COMMITTER_IDENT"});
        if (author && committer) {
            return true;
        }
        const bool name = git({"-C", input_.directory, "config", "--get", "user.name"}).has_value();
        const bool email =
            git({"-C", input_.directory, "config", "--get", "user.email"}).has_value();
        std::vector<std::string> fix;
        std::string missing;
        if (!name || (name && email)) {
            fix.push_back("git -C " + dir_ + " config user.name 'Your Name'");
            missing = "user.name";
        }
        if (!email || (name && email)) {
            fix.push_back("git -C " + dir_ + " config user.email you@example.org");
            missing += missing.empty() ? "user.email" : " and user.email";
        }
        add("identity",
            "commits need an identity and git has none for this working copy (" + missing +
                " not set; qel-sync never lets git make one up)",
            std::move(fix));
        return false;
    }

    void check_remote() {
        const GitResult url = git({"-C", input_.directory, "remote", "get-url", "origin"});
        if (!url) {
            add("remote", "the working copy has no remote named origin",
                {"git -C " + dir_ + " remote add origin <url of your remote>"});
            return;
        }
        const GitResult listed =
            git({"-C", input_.directory, "ls-remote", "origin", "HEAD"}, no_prompt());
        if (listed) {
            return;
        }
        const GitError& error = listed.error();
        const std::string seconds = std::to_string(input_.limit.count()) + "s";
        if (std::holds_alternative<Timeout>(error)) {
            if (ssh_url(*url) && user_ssh_without_batch_mode(seconds)) {
                return;
            }
            add("remote",
                "origin (" + *url + ") gave no answer within " + seconds +
                    ": the network is away, or something waits for a prompt",
                {"git -C " + dir_ +
                 " ls-remote origin HEAD   # by hand, to see what it waits for"});
            return;
        }
        const auto* nonzero = std::get_if<Nonzero>(&error);
        if (nonzero == nullptr) {
            add("remote", "git ls-remote origin failed: " + reason_of(error),
                {"git -C " + dir_ + " ls-remote origin HEAD"});
            return;
        }
        const std::string_view said = nonzero->stderr_text;
        if (credential_advice(error) || git_says(said, GitSaying::AuthenticationNeeded)) {
            authentication_needed(*url, said);
        } else if (git_says(said, GitSaying::NetworkAway)) {
            add("remote", "origin (" + *url + ") cannot be reached: " + reason_of(error),
                {"git -C " + dir_ + " ls-remote origin HEAD   # once the network is back",
                 "git -C " + dir_ + " remote set-url origin <url>   # if the address is wrong"});
        } else if (git_says(said, GitSaying::NoRepositoryThere)) {
            add("remote", "origin (" + *url + ") has no repository there: " + reason_of(error),
                {"git -C " + dir_ + " remote set-url origin <url of your remote>"});
        } else {
            add("remote", "origin (" + *url + ") refused: " + reason_of(error),
                {"git -C " + dir_ + " ls-remote origin HEAD   # by hand, to see why"});
        }
    }

    // An ssh command of the user's own replaces qel-sync's, and with it
    // BatchMode=yes: ssh then asks on a terminal for a passphrase or a host
    // key, which the service has none of, and the round waits out its time
    // limit. The finding when that is so.
    bool user_ssh_without_batch_mode(const std::string& seconds) {
        std::string command;
        std::string fix;
        if (const auto own = variable(environment_.variables, "GIT_SSH_COMMAND")) {
            command = *own;
            fix = (environment_.service ? "systemctl --user set-environment GIT_SSH_COMMAND="
                                        : "export GIT_SSH_COMMAND=") +
                  pasteable_quoted(command + " -o BatchMode=yes");
        } else if (const GitResult configured =
                       git({"-C", input_.directory, "config", "--get", "core.sshCommand"});
                   configured && !configured->empty()) {
            command = *configured;
            fix = "git -C " + dir_ + " config core.sshCommand " +
                  pasteable_quoted(command + " -o BatchMode=yes");
        } else {
            return false;
        }
        if (command.find("BatchMode") != std::string::npos) {
            return false;
        }
        add("remote",
            "origin gave no answer within " + seconds + ", and your ssh command (" + command +
                ") has no BatchMode=yes: ssh waits for an answer on a terminal, which the "
                "service has none of",
            {fix});
        return true;
    }

    void authentication_needed(const std::string& url, std::string_view said) {
        const std::string head = "origin (" + url + ") needs ";
        if (ssh_url(url)) {
            const std::vector<std::string> missing = missing_for_service(kAgentVariables);
            if (git_says(said, GitSaying::UnknownHostKey)) {
                add("remote", head + "its SSH host key accepted, and qel-sync never asks",
                    {"git -C " + dir_ + " ls-remote origin HEAD   # once by hand, to accept it"});
                return;
            }
            if (!variable(environment_.variables, "SSH_AUTH_SOCK")) {
                if (!missing.empty()) {
                    add("remote",
                        head +
                            "an SSH key, and the service sees no ssh agent (SSH_AUTH_SOCK is "
                            "not in the user manager's environment)",
                        {import_command(missing)});
                } else {
                    add("remote",
                        head +
                            "an SSH key, and no ssh agent is running (SSH_AUTH_SOCK is not "
                            "set)",
                        {"eval \"$(ssh-agent)\" && ssh-add",
                         "or give the key for origin no passphrase"});
                }
                return;
            }
            const std::string address = *variable(environment_.variables, "SSH_AUTH_SOCK");
            if (agent_socket_missing(address)) {
                const std::string whose = environment_.service ? "the service's " : "";
                add("remote",
                    head + "an SSH key, and " + whose + "SSH_AUTH_SOCK (" + address +
                        ") names no socket: the agent it named has ended",
                    environment_.service
                        ? std::vector<std::string>{"systemctl --user import-environment "
                                                   "SSH_AUTH_SOCK   # from a shell whose agent "
                                                   "runs"}
                        : std::vector<std::string>{"eval \"$(ssh-agent)\" && ssh-add"});
                return;
            }
            add("remote", head + "an SSH key that the ssh agent does not hold",
                {"ssh-add ~/.ssh/<the key origin takes>"});
            return;
        }
        const GitResult helper =
            git({"-C", input_.directory, "config", "--get-all", "credential.helper"});
        if (!helper || helper->empty()) {
            add("remote",
                head +
                    "a user name and password, and no credential helper is configured to "
                    "give them without a prompt",
                {"git config --global credential.helper store",
                 "git -C " + dir_ + " ls-remote origin HEAD   # once, to enter them"});
            return;
        }
        const std::vector<std::string> missing = missing_for_service(kDesktopVariables);
        if (!missing.empty()) {
            add("remote",
                head + "credentials, and the credential helper (" + *helper +
                    ") gives the service none: it needs the desktop session",
                {import_command(missing)});
            return;
        }
        add("remote",
            head + "credentials that the credential helper (" + *helper +
                ") did not give without a prompt",
            {"git -C " + dir_ + " ls-remote origin HEAD   # once by hand, so that it stores them"});
    }

    void check_signing() {
        const GitResult sign =
            git({"-C", input_.directory, "config", "--type=bool", "--get", "commit.gpgSign"});
        if (!sign || *sign != "true") {
            return;
        }
        const GitResult configured = git({"-C", input_.directory, "config", "--get", "gpg.format"});
        const std::string format = configured && !configured->empty() ? *configured : "openpgp";
        const ScratchObjects scratch;
        if (scratch.path().empty()) {
            add("signing", "commit signing could not be tried: no temporary directory",
                {"export TMPDIR=<a writable directory>"});
            return;
        }
        std::vector<EnvironmentChange> changes = no_prompt();
        changes.push_back({"GIT_OBJECT_DIRECTORY", path_as_text(scratch.path())});
        // The empty tree, written where the test's commit goes: the
        // repository's own objects and refs stay as they are.
        const GitResult tree = run_git(std::array<GitArg, 3>{"-C", input_.directory, "mktree"},
                                       std::string_view(), limit_, with_base(changes));
        if (!tree) {
            add("signing", "commit signing could not be tried: " + reason_of(tree.error()),
                {"git -C " + dir_ + " fsck"});
            return;
        }
        const GitResult signed_commit = git({"-C", input_.directory, "commit-tree", "-S", "-m",
                                             "qel-sync doctor: signing test", *tree},
                                            changes);
        if (signed_commit) {
            return;
        }
        const std::string seconds = std::to_string(input_.limit.count()) + "s";
        const std::string why =
            std::holds_alternative<Timeout>(signed_commit.error())
                ? "it did not finish within " + seconds + ", waiting for a passphrase prompt"
                : reason_of(signed_commit.error());
        const std::string problem =
            "commit.gpgSign is on and git cannot sign a commit (gpg.format " + format +
            ") without a prompt: " + why;
        const std::string unsigned_commits =
            "git -C " + dir_ + " config commit.gpgSign false   # or sign without a prompt:";
        const std::vector<std::string> missing =
            missing_for_service(format == "ssh" ? kSshSigningVariables : kGpgVariables);
        if (!missing.empty()) {
            add("signing", problem, {import_command(missing)});
        } else if (format == "ssh") {
            add("signing", problem, {unsigned_commits, "ssh-add <the key user.signingKey names>"});
        } else if (format == "openpgp") {
            add("signing", problem,
                {unsigned_commits,
                 "echo test | gpg --clearsign >/dev/null   # unlocks the key in gpg-agent for its "
                 "cache time"});
        } else {
            add("signing", problem, {unsigned_commits});
        }
    }

    std::vector<EnvironmentChange> with_base(const std::vector<EnvironmentChange>& more) const {
        std::vector<EnvironmentChange> changes = environment_.changes;
        changes.insert(changes.end(), more.begin(), more.end());
        return changes;
    }

    const GitCheckInput& input_;
    const CheckedEnvironment& environment_;
    Duration limit_;
    std::string dir_;
    std::vector<Finding> findings_;
};

}  // namespace

std::optional<GitVersion> parse_git_version(std::string_view text) {
    constexpr std::string_view kPrefix = "git version ";
    const std::size_t at = text.find(kPrefix);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = text.substr(at + kPrefix.size());
    std::array<unsigned, 3> parts{};
    std::size_t read = 0;
    for (; read < parts.size(); ++read) {
        const auto [end, error] =
            std::from_chars(rest.data(), rest.data() + rest.size(), parts[read]);
        if (error != std::errc()) {
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
        if (!rest.starts_with('.')) {
            ++read;
            break;
        }
        rest.remove_prefix(1);
    }
    if (read < 2) {
        return std::nullopt;
    }
    return GitVersion{parts[0], parts[1], read > 2 ? parts[2] : 0};
}

std::vector<Finding> check_git(const GitCheckInput& input, const CheckedEnvironment& environment) {
    return GitChecks(input, environment).run();
}

}  // namespace qel::cli
