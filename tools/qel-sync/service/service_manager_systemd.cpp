// `qel-sync service` with systemd's user manager: an instance of the unit
// template per working copy, its command line in a drop-in of its own.

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "command_line/arguments.hpp"
#include "output/error_text.hpp"
#include "command_line/exit_codes.hpp"
#include "service/service_definition.hpp"
#include "service/service_home.hpp"
#include "service/service_manager.hpp"
#include "output/shown_text.hpp"

namespace qel::cli {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTemplate = "qel-sync@.service";

std::string unit_name(const ServiceTarget& target) {
    return "qel-sync@" + target.escaped + ".service";
}

// Where `systemctl --user edit` puts a user's own units and drop-ins.
std::optional<fs::path> user_unit_dir() {
    if (const auto config = nonempty_variable("XDG_CONFIG_HOME")) {
        return *config / "systemd" / "user";
    }
    if (const auto home = nonempty_variable("HOME")) {
        return *home / ".config" / "systemd" / "user";
    }
    return std::nullopt;
}

fs::path drop_in_dir(const fs::path& unit_dir, const ServiceTarget& target) {
    return unit_dir / (unit_name(target) + ".d");
}

// The user manager's unit search path (systemd.unit(5), "User Unit Search
// Path"), as far as a unit file installed by a package or by hand goes.
std::vector<fs::path> unit_search_path(const fs::path& unit_dir) {
    std::vector<fs::path> dirs{unit_dir, "/etc/systemd/user"};
    if (const auto runtime = nonempty_variable("XDG_RUNTIME_DIR")) {
        dirs.push_back(*runtime / "systemd" / "user");
    }
    dirs.emplace_back("/run/systemd/user");
    if (const auto data = nonempty_variable("XDG_DATA_HOME")) {
        dirs.push_back(*data / "systemd" / "user");
    } else if (const auto home = nonempty_variable("HOME")) {
        dirs.push_back(*home / ".local" / "share" / "systemd" / "user");
    }
    std::string data_dirs = "/usr/local/share:/usr/share";
    if (const auto given = nonempty_variable("XDG_DATA_DIRS")) {
        data_dirs = path_as_text(*given);
    }
    std::size_t at = 0;
    while (at <= data_dirs.size()) {
        const std::size_t colon = std::min(data_dirs.find(':', at), data_dirs.size());
        if (colon > at) {
            dirs.push_back(fs::path(data_dirs.substr(at, colon - at)) / "systemd" / "user");
        }
        at = colon + 1;
    }
    dirs.emplace_back("/usr/local/lib/systemd/user");
    dirs.emplace_back("/usr/lib/systemd/user");
    return dirs;
}

bool template_installed(const fs::path& unit_dir) {
    for (const fs::path& dir : unit_search_path(unit_dir)) {
        std::error_code error;
        if (fs::exists(dir / kTemplate, error)) {
            return true;
        }
    }
    return false;
}

bool write_file(const fs::path& path, const std::string& text, std::ostream& err) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (error || !file) {
        err << "qel-sync: cannot write " << shown_name(path_as_text(path))
            << (error ? ": " + error.message() : std::string()) << '\n';
        return false;
    }
    return true;
}

// logind keeps one file per user that has lingering on.
bool lingering() {
    const passwd* user = ::getpwuid(::getuid());
    if (user == nullptr || user->pw_name == nullptr) {
        return true;  // nothing to say about a user without a name
    }
    std::error_code error;
    return fs::exists(fs::path("/var/lib/systemd/linger") / user->pw_name, error);
}

std::optional<std::string> read_file(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) {
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return file ? std::optional<std::string>(text.str()) : std::nullopt;
}

// Only the drop-in this tool wrote; one of the user's own stays.
void remove_drop_in(const fs::path& unit_dir, const ServiceTarget& target) {
    const fs::path dir = drop_in_dir(unit_dir, target);
    std::error_code error;
    fs::remove(dir / "qel-sync.conf", error);
    if (fs::is_empty(dir, error)) {
        fs::remove(dir, error);
    }
}

std::optional<fs::path> systemctl(std::ostream& err) {
    std::optional<fs::path> found = program_on_path("systemctl");
    if (!found) {
        err << "qel-sync: systemctl is not on PATH: the service needs systemd's user manager\n";
    }
    return found;
}

}  // namespace

int add_service(const ServiceTarget& target, const std::vector<std::string>& watch_args,
                std::ostream& out, std::ostream& err) {
    const std::optional<fs::path> manager = systemctl(err);
    const std::optional<fs::path> unit_dir = user_unit_dir();
    if (!manager) {
        return kExitFailure;
    }
    if (!unit_dir) {
        err << "qel-sync: no directory for user units: set HOME (or XDG_CONFIG_HOME)\n";
        return kExitFailure;
    }
    // What this call writes, so that a manager that refuses it finds things
    // as they were: the template only when none was found, the drop-in
    // replacing the one of an earlier add, if any.
    const fs::path template_file = *unit_dir / kTemplate;
    const bool writes_template = !template_installed(*unit_dir);
    const fs::path drop_in = drop_in_dir(*unit_dir, target) / "qel-sync.conf";
    const std::optional<std::string> earlier_drop_in = read_file(drop_in);
    const auto undo = [&] {
        std::ostringstream ignored;
        if (earlier_drop_in) {
            (void)write_file(drop_in, *earlier_drop_in, ignored);
        } else {
            remove_drop_in(*unit_dir, target);
        }
        std::error_code error;
        if (writes_template) {
            fs::remove(template_file, error);
        }
        (void)run_manager(*manager, {"--user", "daemon-reload"}, ignored, ignored);
    };
    if (writes_template) {
        // A `cmake --install` to a prefix systemd does not read.
        if (!write_file(template_file, systemd_unit_for(path_as_text(target.program)), err)) {
            return kExitFailure;
        }
        out << "qel-sync: wrote the unit template " << shown_name(path_as_text(template_file))
            << '\n';
    }
    std::vector<std::string> argv{path_as_text(target.program)};
    argv.insert(argv.end(), watch_args.begin(), watch_args.end());
    if (!write_file(drop_in, service_drop_in(argv), err)) {
        undo();
        return kExitFailure;
    }
    // Made now, the commands that look for the home find it at once.
    std::error_code error;
    fs::create_directories(target.home, error);
    const std::string unit = unit_name(target);
    if (!run_manager(*manager, {"--user", "daemon-reload"}, out, err) ||
        !run_manager(*manager, {"--user", "enable", unit}, out, err)) {
        undo();
        return kExitFailure;
    }
    // A running instance takes a changed drop-in only at a restart, which
    // starts one that is not running. A watch that ends before its first
    // round is done (a home it cannot use, no branch to pull) fails it: the
    // service stays, for its status and journal to say why.
    if (!run_manager(*manager, {"--user", "restart", unit}, out, err)) {
        err << "qel-sync: " << unit << " is set up but did not start: `systemctl --user status "
            << shell_quoted(unit) << "` and `journalctl --user -u " << shell_quoted(unit)
            << "` say why; `qel-sync service remove` removes it\n";
        return kExitFailure;
    }
    out << "qel-sync: " << unit << " keeps " << shown_name(target.path_text)
        << (std::find(watch_args.begin(), watch_args.end(), "--push") != watch_args.end()
                ? " in step both ways"
                : " pulled")
        << "; its record is in " << shown_name(path_as_text(target.home))
        << "; `journalctl --user -u " << shell_quoted(unit) << "` shows its lines\n";
    if (!lingering()) {
        out << "qel-sync: your user manager stops at logout, and the service with it; to keep it "
               "running, run once: loginctl enable-linger $USER\n";
    }
    return kExitSuccess;
}

int list_services(std::ostream& out, std::ostream& err) {
    const std::optional<fs::path> manager = systemctl(err);
    if (!manager) {
        return kExitFailure;
    }
    return run_manager(*manager, {"--user", "list-units", "qel-sync@*", "--all"}, out, err)
               ? kExitSuccess
               : kExitFailure;
}

int remove_service(const ServiceTarget& target, std::ostream& out, std::ostream& err) {
    const std::optional<fs::path> manager = systemctl(err);
    const std::optional<fs::path> unit_dir = user_unit_dir();
    if (!manager) {
        return kExitFailure;
    }
    const std::string unit = unit_name(target);
    const bool stopped = run_manager(*manager, {"--user", "disable", "--now", unit}, out, err);
    if (unit_dir) {
        remove_drop_in(*unit_dir, target);
    }
    if (!run_manager(*manager, {"--user", "daemon-reload"}, out, err) || !stopped) {
        return kExitFailure;
    }
    out << "qel-sync: removed " << unit << "; its record stays in "
        << shown_name(path_as_text(target.home)) << '\n';
    return kExitSuccess;
}

}  // namespace qel::cli
