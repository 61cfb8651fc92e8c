#include "doctor/doctor_tree_checks.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>

#include <qel_sync/git/run_git.hpp>

#include "command_line/arguments.hpp"
#include "doctor/inotify_usage.hpp"
#include "output/shown_text.hpp"

namespace qel::cli {

namespace fs = std::filesystem;

namespace {

// The kernel's default since Linux 5.11 for a machine of some memory, and
// what most distributions set for editors that watch whole trees.
constexpr std::uint64_t kSuggestedWatches = 524288;
// The kernel's default queue. One smaller was lowered on purpose, and a
// pull or a checkout of a few thousand files then overflows it: the watch
// loses the events and looks at the whole tree again each time.
constexpr std::uint64_t kDefaultQueuedEvents = 16384;
// What the watch's own message suggests when the queue overflowed.
constexpr std::uint64_t kSuggestedQueuedEvents = 65536;
constexpr std::uint64_t kSuggestedInstances = 1024;

// The commands that set a kernel setting now and after restarts.
std::vector<std::string> sysctl_fix(const std::string& setting) {
    return {
        "sudo sysctl " + setting,
        "echo " + setting + " | sudo tee -a /etc/sysctl.d/90-qel-sync.conf   # after restarts too"};
}

std::string megabytes(std::uint64_t bytes) {
    const std::uint64_t tenths = (bytes * 10 + 512 * 1024) / (1024 * 1024);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB";
}

std::string ignore_command(const std::string& shown, const std::string& pattern) {
    return "echo " + pasteable_quoted(pattern) + " >> " + pasteable_quoted(shown + "/.gitignore");
}

void check_file_events(const TreeCheckInput& input, std::vector<Finding>& findings) {
    const std::optional<InotifyLimits> limits = inotify_limits();
    if (!limits) {
        return;
    }
    const InotifyUse use = inotify_in_use().value_or(InotifyUse{});
    if (use.instances >= limits->max_user_instances) {
        const std::uint64_t wanted = std::max(kSuggestedInstances, 2 * (use.instances + 1));
        findings.push_back({"file-events",
                            "your processes hold " + std::to_string(use.instances) +
                                " inotify instances and fs.inotify.max_user_instances is " +
                                std::to_string(limits->max_user_instances) +
                                ": a watch gets none and syncs on its period only",
                            sysctl_fix("fs.inotify.max_user_instances=" + std::to_string(wanted))});
    }
    const std::uint64_t folders = watched_folders(input.directory);
    const std::uint64_t left =
        limits->max_user_watches > use.watches ? limits->max_user_watches - use.watches : 0;
    if (folders > left) {
        const std::uint64_t wanted = std::max(kSuggestedWatches, 2 * (folders + use.watches));
        findings.push_back(
            {"file-events",
             "the tree has " + std::to_string(folders) + " folders and inotify has watches for " +
                 std::to_string(left) + " more (fs.inotify.max_user_watches is " +
                 std::to_string(limits->max_user_watches) + ", " + std::to_string(use.watches) +
                 " in use): watch --push cannot watch every folder and syncs on its period only",
             sysctl_fix("fs.inotify.max_user_watches=" + std::to_string(wanted))});
    }
    if (limits->max_queued_events < kDefaultQueuedEvents) {
        findings.push_back(
            {"file-events",
             "fs.inotify.max_queued_events is " + std::to_string(limits->max_queued_events) +
                 ", below the kernel's default of " + std::to_string(kDefaultQueuedEvents) +
                 ": a pull or checkout of more files than that overflows it, and watch --push "
                 "then looks at the whole tree again",
             sysctl_fix("fs.inotify.max_queued_events=" + std::to_string(kSuggestedQueuedEvents))});
    }
}

void check_lock(const TreeCheckInput& input, const Duration limit, std::vector<Finding>& findings,
                std::vector<std::string>& notes) {
    const GitResult where = run_git(
        {"-C", input.directory, "rev-parse", "--path-format=absolute", "--git-path", "index.lock"},
        std::nullopt, limit);
    if (!where) {
        return;
    }
    const fs::path lock = path_from_argument(*where);
    std::error_code error;
    const fs::file_time_type written = fs::last_write_time(lock, error);
    if (error) {
        return;
    }
    const auto age = fs::file_time_type::clock::now() - written;
    if (age < kStaleLockAge) {
        return;
    }
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(age).count();
    if (git_runs_in(input.directory).value_or(false)) {
        notes.push_back(*where + " is " + std::to_string(minutes) +
                        " minutes old, and a git runs in the working copy: it may still hold it");
        return;
    }
    findings.push_back({"index-lock",
                        *where + " is " + std::to_string(minutes) +
                            " minutes old and no git runs in the working copy: a git that was "
                            "killed left it, and git refuses every change there until it is gone",
                        {"rm " + pasteable_quoted(*where)}});
}

void check_left_out(const TreeCheckInput& input, const Duration limit,
                    std::vector<Finding>& findings) {
    // A check only looks: it must not hold the index lock a person's git needs.
    const std::array<GitArg, 8> args{
        "-C", input.directory,         "--no-optional-locks", "status", "--porcelain=v1",
        "-z", "--untracked-files=all", "--no-renames"};
    const GitResult status = run_git_bytes(args, std::nullopt, limit);
    if (!status) {
        return;
    }
    std::string_view rest = *status;
    while (rest.size() > 3) {
        const std::size_t end = rest.find('\0');
        const std::string_view entry = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (entry.size() < 4) {
            continue;
        }
        const std::string path(entry.substr(3));
        if (path.ends_with('/')) {
            findings.push_back(
                {"nested-repository",
                 path + " is a repository of its own inside the working copy: sync leaves it "
                        "and everything in it out",
                 {ignore_command(input.shown, "/" + path) + "   # to leave it out on purpose",
                  "or make it a submodule: git -C " + pasteable_quoted(input.shown) +
                      " submodule add <its url> " +
                      pasteable_quoted(path.substr(0, path.size() - 1))}});
            continue;
        }
        if (!input.max_file_size || entry[0] == 'D' || entry[1] == 'D') {
            continue;
        }
        std::error_code error;
        const std::uintmax_t size =
            fs::file_size(input.directory / path_from_argument(path), error);
        if (!error && size > *input.max_file_size) {
            findings.push_back(
                {"file-size",
                 path + " is " + megabytes(size) + ", over --max-file-size (" +
                     megabytes(*input.max_file_size) + "): sync leaves it out",
                 {ignore_command(input.shown, "/" + path) + "   # to leave it out on purpose",
                  "or give watch --push a larger --max-file-size"}});
        }
    }
}

// Whether a file can be made in `dir`: tried, as permission bits, ACLs and
// read-only mounts all decide it.
bool can_write_in(const fs::path& dir) {
    const fs::path probe = dir / ".qel-sync-doctor-write-test";
    std::error_code error;
    bool written = false;
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        out << "qel-sync doctor\n";
        out.close();
        written = static_cast<bool>(out);
    }
    fs::remove(probe, error);
    return written;
}

// The nearest folder above a home that does not exist yet must be one the
// first run can make it in.
std::optional<Finding> check_home_can_be_made(const fs::path& home) {
    fs::path above = home.parent_path();
    std::error_code error;
    while (!above.empty() && fs::symlink_status(above, error).type() == fs::file_type::not_found &&
           above != above.parent_path()) {
        above = above.parent_path();
    }
    if (above.empty()) {
        above = ".";
    }
    const std::string shown = path_as_text(home);
    const std::string blocking = path_as_text(above);
    const fs::file_status status = fs::status(above, error);
    if (status.type() != fs::file_type::directory) {
        return Finding{
            "home",
            "the home " + shown + " cannot be made: " + blocking + " is no directory",
            {"mv " + pasteable_quoted(blocking) + " " + pasteable_quoted(blocking + ".old")}};
    }
    if (!can_write_in(above)) {
        return Finding{
            "home",
            "the home " + shown + " cannot be made: " + blocking + " is not writable for you",
            {"sudo install -d -o \"$(id -un)\" " + pasteable_quoted(shown),
             "or give qel-sync a home of yours: --home <dir>"}};
    }
    return std::nullopt;
}

}  // namespace

std::uint64_t watched_folders(const fs::path& directory) {
    std::uint64_t folders = 1;
    std::error_code error;
    fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied,
                                        error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        std::error_code kind_error;
        if (!it->is_directory(kind_error) || it->is_symlink(kind_error)) {
            continue;
        }
        if (it->path().filename() == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        ++folders;
    }
    return folders;
}

std::vector<Finding> check_tree(const TreeCheckInput& input, std::vector<std::string>& notes) {
    std::vector<Finding> findings;
    const Duration limit = Duration::from_secs(static_cast<std::uint64_t>(input.limit.count()));
    check_file_events(input, findings);
    check_lock(input, limit, findings, notes);
    check_left_out(input, limit, findings);
    return findings;
}

std::optional<Finding> check_home(const fs::path& home) {
    const std::string shown = path_as_text(home);
    std::error_code error;
    const fs::file_status status = fs::status(home, error);
    if (status.type() == fs::file_type::not_found) {
        return check_home_can_be_made(home);
    }
    if (status.type() != fs::file_type::directory) {
        return Finding{"home",
                       "the home " + shown +
                           " is no directory: qel-sync cannot keep its record "
                           "there",
                       {"mv " + pasteable_quoted(shown) + " " + pasteable_quoted(shown + ".old")}};
    }
    if (can_write_in(home)) {
        return std::nullopt;
    }
    return Finding{
        "home",
        "the home " + shown + " cannot be written: qel-sync cannot keep its record there",
        {"chmod u+rwx " + pasteable_quoted(shown)}};
}

}  // namespace qel::cli
