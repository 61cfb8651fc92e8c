// `qel-sync service` with Task Scheduler: a task per working copy, started
// at the logon of the user who adds it and run as that user, which needs
// no administrator rights (check_task_xml.py holds the rules).

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <qel_sync/text/utf16.hpp>

#include "command_line/arguments.hpp"
#include "command_line/exit_codes.hpp"
#include "rounds/process_environment.hpp"
#include "service/service_definition.hpp"
#include "service/service_home.hpp"
#include "service/service_manager.hpp"
#include "output/shown_text.hpp"

namespace qel::cli {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> schtasks(std::ostream& err) {
    std::optional<fs::path> found = program_on_path("schtasks");
    if (!found) {
        err << "qel-sync: schtasks.exe is not on PATH: the service needs Task Scheduler\n";
    }
    return found;
}

// schtasks reads a task file in UTF-16 when it says so.
bool write_task_file(const fs::path& path, const std::string& xml, std::ostream& err) {
    std::string text = xml;
    const std::string declaration = "<?xml version=\"1.0\" ?>";
    if (text.starts_with(declaration)) {
        text.replace(0, declaration.size(), "<?xml version=\"1.0\" encoding=\"UTF-16\"?>");
    }
    const std::wstring wide = utf8_to_utf16_lossy(text);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write("\xff\xfe", 2);
    for (const wchar_t c : wide) {
        const char bytes[2] = {static_cast<char>(c & 0xff), static_cast<char>((c >> 8) & 0xff)};
        file.write(bytes, 2);
    }
    file.close();
    if (!file) {
        err << "qel-sync: cannot write " << shown_name(path_as_text(path)) << '\n';
        return false;
    }
    return true;
}

}  // namespace

int add_service(const ServiceTarget& target, const std::vector<std::string>& watch_args,
                std::ostream& out, std::ostream& err) {
    const std::optional<fs::path> manager = schtasks(err);
    if (!manager) {
        return kExitFailure;
    }
    const std::optional<std::string> domain = environment_value("USERDOMAIN");
    const std::optional<std::string> user = environment_value("USERNAME");
    if (!user || user->empty()) {
        err << "qel-sync: USERNAME is not set: the task needs the user whose logon starts it\n";
        return kExitFailure;
    }
    std::error_code error;
    fs::create_directories(target.home, error);
    if (error) {
        err << "qel-sync: cannot make " << shown_name(path_as_text(target.home)) << ": "
            << error.message() << '\n';
        return kExitFailure;
    }
    const std::string account = domain && !domain->empty() ? *domain + "\\" + *user : *user;
    const fs::path file = target.home / "task.xml";
    if (!write_task_file(
            file, scheduled_task_xml(account, path_as_text(target.program), watch_args), err)) {
        return kExitFailure;
    }
    const std::string name = scheduled_task_name(target.escaped);
    const bool created =
        run_manager(*manager, {"/create", "/xml", path_as_text(file), "/tn", name, "/f"}, out, err);
    fs::remove(file, error);
    if (!created) {
        return kExitFailure;
    }
    // A task replaced while it runs goes on with its old command line: it is
    // ended (schtasks fails when none runs, which is no problem here) and run
    // again.
    std::ostringstream ignored;
    run_manager(*manager, {"/end", "/tn", name}, ignored, ignored);
    if (!run_manager(*manager, {"/run", "/tn", name}, out, err)) {
        return kExitFailure;
    }
    out << "qel-sync: the task \"" << name << "\" keeps " << shown_name(target.path_text)
        << " in step from each logon; its record is in " << shown_name(path_as_text(target.home))
        << '\n';
    return kExitSuccess;
}

int list_services(std::ostream& out, std::ostream& err) {
    const std::optional<fs::path> manager = schtasks(err);
    if (!manager) {
        return kExitFailure;
    }
    // Each service has its home under the state root, named as its task.
    const std::optional<fs::path> root = service_state_root();
    std::error_code error;
    int listed = 0;
    if (root && fs::is_directory(*root, error)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(*root, error)) {
            const std::string name = scheduled_task_name(path_as_text(entry.path().filename()));
            if (run_manager(*manager, {"/query", "/tn", name, "/fo", "LIST"}, out, err)) {
                ++listed;
            }
        }
    }
    if (listed == 0) {
        out << "qel-sync: no service\n";
    }
    return kExitSuccess;
}

int remove_service(const ServiceTarget& target, std::ostream& out, std::ostream& err) {
    const std::optional<fs::path> manager = schtasks(err);
    if (!manager) {
        return kExitFailure;
    }
    const std::string name = scheduled_task_name(target.escaped);
    // Deleting a task leaves its running watch alone: it is ended first
    // (schtasks fails when none runs, which is no problem here).
    std::ostringstream ignored;
    run_manager(*manager, {"/end", "/tn", name}, ignored, ignored);
    if (!run_manager(*manager, {"/delete", "/tn", name, "/f"}, out, err)) {
        return kExitFailure;
    }
    out << "qel-sync: removed the task \"" << name << "\"; its record stays in "
        << shown_name(path_as_text(target.home)) << '\n';
    return kExitSuccess;
}

}  // namespace qel::cli
