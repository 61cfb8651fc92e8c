#include "doctor_tree_checks.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>

#include <qel_sync/git/run_git.hpp>

#include "arguments.hpp"
#include "inotify_usage.hpp"
#include "shown_text.hpp"

namespace qel::cli {

namespace fs = std::filesystem;

namespace {

// The kernel's default since Linux 5.11 for a machine of some memory, and
// what most distributions set for editors that watch whole trees.
constexpr std::uint64_t kSuggestedWatches = 524288;
// The kernel's default queue: more events at once overflow it.
constexpr std::uint64_t kDefaultQueuedEvents = 16384;

std::string megabytes(std::uint64_t bytes) {
    const std::uint64_t tenths = (bytes * 10 + 512 * 1024) / (1024 * 1024);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB";
}

std::string ignore_command(const std::string& shown, const std::string& pattern) {
    return "echo " + pasteable_quoted(pattern) + " >> " + pasteable_quoted(shown + "/.gitignore");
}

void check_watches(const TreeCheckInput& input, std::vector<Finding>& findings,
                   std::vector<std::string>& notes) {
    const std::optional<InotifyLimits> limits = inotify_limits();
    if (!limits) {
        return;
    }
    const std::uint64_t folders = watched_folders(input.directory);
    const std::uint64_t in_use = inotify_watches_in_use().value_or(0);
    const std::uint64_t left =
        limits->max_user_watches > in_use ? limits->max_user_watches - in_use : 0;
    if (folders > left) {
        const std::uint64_t wanted = std::max(kSuggestedWatches, 2 * (folders + in_use));
        const std::string setting = "fs.inotify.max_user_watches=" + std::to_string(wanted);
        findings.push_back(
            {"file-events",
             "the tree has " + std::to_string(folders) + " folders and inotify has watches for " +
                 std::to_string(left) + " more (fs.inotify.max_user_watches is " +
                 std::to_string(limits->max_user_watches) + ", " + std::to_string(in_use) +
                 " in use): watch --push cannot watch every folder and syncs on its period only",
             {"sudo sysctl " + setting,
              "echo " + setting +
                  " | sudo tee /etc/sysctl.d/90-qel-sync.conf   # after restarts "
                  "too"}});
    }
    if (limits->max_queued_events < kDefaultQueuedEvents) {
        notes.push_back("fs.inotify.max_queued_events is " +
                        std::to_string(limits->max_queued_events) +
                        ": more changes at once than that make watch --push look at the whole "
                        "tree again (sudo sysctl fs.inotify.max_queued_events=" +
                        std::to_string(kDefaultQueuedEvents) + " raises it)");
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
    const std::array<GitArg, 7> args{"-C", input.directory,         "status",      "--porcelain=v1",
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
    check_watches(input, findings, notes);
    check_lock(input, limit, findings, notes);
    check_left_out(input, limit, findings);
    return findings;
}

std::optional<Finding> check_home(const fs::path& home) {
    const std::string shown = path_as_text(home);
    std::error_code error;
    const fs::file_status status = fs::status(home, error);
    if (status.type() == fs::file_type::not_found) {
        return std::nullopt;
    }
    if (status.type() != fs::file_type::directory) {
        return Finding{"home",
                       "the home " + shown +
                           " is no directory: qel-sync cannot keep its record "
                           "there",
                       {"mv " + pasteable_quoted(shown) + " " + pasteable_quoted(shown + ".old")}};
    }
    const fs::path probe = home / ".qel-sync-doctor-write-test";
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        out << "qel-sync doctor\n";
        out.close();
        if (out) {
            fs::remove(probe, error);
            return std::nullopt;
        }
    }
    fs::remove(probe, error);
    return Finding{
        "home",
        "the home " + shown + " cannot be written: qel-sync cannot keep its record there",
        {"chmod u+rwx " + pasteable_quoted(shown)}};
}

std::string systemd_path_instance(const std::string& absolute_path) {
    // Redundant and outer slashes go first, as systemd-escape --path does.
    std::string path;
    for (const char c : absolute_path) {
        if (c == '/' && (path.empty() || path.back() == '/')) {
            continue;
        }
        path += c;
    }
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    if (path.empty()) {
        return "-";
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string escaped;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == ':' || c == '_' || (c == '.' && i > 0);
        if (c == '/') {
            escaped += '-';
        } else if (plain) {
            escaped += static_cast<char>(c);
        } else {
            escaped += "\\x";
            escaped += kHex[c >> 4];
            escaped += kHex[c & 0xf];
        }
    }
    return escaped;
}

}  // namespace qel::cli
