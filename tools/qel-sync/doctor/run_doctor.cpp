// `qel-sync doctor`: the problems a watch service would otherwise show one
// failed round at a time in its journal, found at once, each with its fix.
// git's checks run in this shell's environment and, where systemd is there,
// in the user manager's, which a service gets instead; a finding that holds
// in only one of them says so.

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <qel_sync/result.hpp>
#include <qel_sync/tamber/home_dir.hpp>
#include <qel_sync/tamber/settings_error.hpp>

#include "command_line/arguments.hpp"
#include "command_line/commands.hpp"
#include "doctor/doctor_git_checks.hpp"
#include "doctor/doctor_platform.hpp"
#include "doctor/doctor_report.hpp"
#include "doctor/doctor_tree_checks.hpp"
#include "command_line/exit_codes.hpp"
#include "rounds/process_environment.hpp"
#include "service/service_environment.hpp"
#include "service/service_home.hpp"
#include "service/unit_name.hpp"
#include "status/working_copy_list.hpp"

namespace qel::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kManagerLimit{5};

bool same_finding(const Finding& a, const Finding& b) {
    return a.check == b.check && a.problem == b.problem && a.fix == b.fix;
}

// Findings of both environments: once when both have it, else marked with
// the one that has it.
std::vector<Finding> merged(std::vector<Finding> here, const std::vector<Finding>& service) {
    std::vector<Finding> all;
    for (Finding& finding : here) {
        const bool shared = std::any_of(service.begin(), service.end(), [&](const Finding& other) {
            return same_finding(finding, other);
        });
        finding.scope = shared ? FindingScope::Everywhere : FindingScope::HereOnly;
        all.push_back(std::move(finding));
    }
    for (const Finding& finding : service) {
        const bool shared = std::any_of(all.begin(), all.end(), [&](const Finding& other) {
            return same_finding(finding, other);
        });
        if (!shared) {
            Finding only = finding;
            only.scope = FindingScope::ServiceOnly;
            all.push_back(std::move(only));
        }
    }
    return all;
}

std::optional<std::string> value_in(const Variables& variables, const char* name) {
    const auto found = variables.find(name);
    if (found == variables.end() || found->second.empty()) {
        return std::nullopt;
    }
    return found->second;
}

// Where `qel-sync service add` puts the service's home (service_home.hpp),
// under the state directory of the service's environment: XDG_STATE_HOME
// (a relative one is ignored, as the XDG rule says), else ~/.local/state.
std::optional<fs::path> service_home(const Variables& service, const fs::path& directory) {
    fs::path state;
    if (const auto xdg = value_in(service, "XDG_STATE_HOME");
        xdg && path_from_argument(*xdg).is_absolute()) {
        state = path_from_argument(*xdg);
    } else if (const auto home = value_in(service, "HOME")) {
        state = path_from_argument(*home) / ".local" / "state";
    } else {
        return std::nullopt;
    }
    return state / "qel-sync" /
           path_from_argument(service_home_name(escaped_unit_path(service_path_text(directory))));
}

// The home a watch started from this shell uses.
Result<fs::path, std::string> shell_home(const std::optional<std::string>& chosen) {
    if (chosen) {
        return path_from_argument(*chosen);
    }
    try {
        if (const auto qel_home = environment_value("QEL_HOME"); qel_home && !qel_home->empty()) {
            return path_from_argument(*qel_home);
        }
        return default_home_dir();
    } catch (const qel::FatalError& fatal) {
        return unexpected(std::string(fatal.what()));
    }
}

}  // namespace

int run_doctor(const DoctorOptions& options, const std::optional<std::string>& chosen_home,
               std::ostream& out, std::ostream& /*err*/) {
    DoctorReport report;
    GitCheckInput input;
    if (options.directory) {
        input.directory = path_from_argument(*options.directory);
        input.shown = *options.directory;
    } else {
        input.directory = fs::current_path();
        input.shown = path_as_text(input.directory);
    }
    input.limit = options.timeout;
    input.own = whole_environment();
    report.directory = input.shown;

    const CheckedEnvironment here{{}, input.own, false};
    std::vector<Finding> findings = check_git(input, here);
    std::optional<fs::path> its_home;
    if (const auto shared = service_shares_environment_note()) {
        report.notes.push_back(*shared);
    } else if (const auto manager = service_manager_environment(kManagerLimit)) {
        const CheckedEnvironment service{changes_between(input.own, *manager), *manager, true};
        findings = merged(std::move(findings), check_git(input, service));
        report.notes.push_back(
            "git was checked here and in the environment a systemd user service gets "
            "(systemctl --user show-environment)");
        if (const auto user = value_in(input.own, "USER")) {
            if (user_lingers(*user, kManagerLimit) == false) {
                report.notes.push_back(
                    "the user manager stops when you log out (no linger), and the service with "
                    "it; to keep it running: loginctl enable-linger " +
                    *user);
            }
        }
        its_home = service_home(*manager, input.directory);
    } else {
        report.notes.push_back("the service's environment was not checked: " + manager.error() +
                               "; git was checked in this environment only");
    }

    TreeCheckInput tree{input.directory, input.shown, options.max_file_size, options.timeout};
    for (Finding& finding : check_tree(tree, report.notes)) {
        findings.push_back(std::move(finding));
    }

    const auto home = shell_home(chosen_home);
    if (!home) {
        findings.push_back({"home", home.error(), {"export QEL_HOME=<a directory of yours>"}});
    } else if (auto finding = check_home(*home)) {
        findings.push_back(std::move(*finding));
    }
    std::vector<fs::path> checked;
    if (home) {
        checked.push_back(*home);
    }
    const auto unchecked = [&](const fs::path& other) {
        return std::find(checked.begin(), checked.end(), other) == checked.end();
    };
    if (its_home && !chosen_home && unchecked(*its_home)) {
        checked.push_back(*its_home);
        if (auto finding = check_home(*its_home)) {
            finding->scope = FindingScope::ServiceOnly;
            findings.push_back(std::move(*finding));
        }
    }
    // The home of the watch that synced this working copy last (status -C
    // finds it the same way), whichever --home it was given.
    if (const auto listed = listed_home(input.directory);
        listed && !chosen_home && fs::exists(*listed) && unchecked(*listed)) {
        if (auto finding = check_home(*listed)) {
            finding->problem += " (the home of this working copy's last watch)";
            findings.push_back(std::move(*finding));
        }
    }

    report.findings = std::move(findings);
    if (options.json) {
        print_report_json(report, out);
    } else {
        print_report(report, out);
    }
    out << std::flush;
    return report.findings.empty() ? kExitSuccess : kExitFailure;
}

}  // namespace qel::cli
