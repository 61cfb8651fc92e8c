#include "watch/working_copy_claim.hpp"

#include <chrono>
#include <system_error>

#include <qel_sync/sync/working_copy_state.hpp>

#include "command_line/arguments.hpp"
#include "output/shown_text.hpp"
#include "watch/watch_presence.hpp"
#include "status/working_copy_list.hpp"

namespace qel::cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kWatchLock = "qel-sync-watch.lock";

// The top of the working copy that holds `git_dir`'s working tree: the
// directory above a ".git" entry, or `directory` for other layouts.
fs::path working_copy_top(const fs::path& directory) {
    std::error_code error;
    for (fs::path dir = fs::weakly_canonical(fs::absolute(directory, error), error);;
         dir = dir.parent_path()) {
        if (fs::exists(dir / ".git", error)) {
            return dir;
        }
        if (dir.parent_path() == dir || dir.empty()) {
            return directory;
        }
    }
}

}  // namespace

WorkingCopyClaim::WorkingCopyClaim(const fs::path& directory, const fs::path& home)
    : directory_(directory) {
    const std::optional<fs::path> git_dir = working_copy_git_dir(directory);
    if (!git_dir) {
        return;
    }
    auto lock = FileLock::acquire(*git_dir / kWatchLock, std::chrono::milliseconds(0));
    if (!lock) {
        if (lock.error() == std::errc::resource_unavailable_try_again) {
            const std::optional<WorkingCopyWatch> first = read_working_copy_state(directory).watch;
            refusal_ = "another watch" +
                       (first ? " (pid " + std::to_string(first->pid) + ", home " +
                                    shown_name(first->home) + ")"
                              : std::string()) +
                       " is already syncing " + shown_name(path_as_text(directory)) +
                       "; one watch per working copy";
        }
        return;
    }
    lock_.emplace(std::move(*lock));
    std::error_code error;
    const fs::path absolute_home = fs::absolute(home, error);
    note_watch(directory,
               WorkingCopyWatch{current_process_id(), path_as_text(error ? home : absolute_home)});
    list_working_copy(working_copy_top(directory), error ? home : absolute_home);
}

WorkingCopyClaim::~WorkingCopyClaim() {
    if (lock_) {
        note_watch(directory_, std::nullopt);
    }
}

std::optional<std::uint32_t> watch_of_working_copy(const fs::path& directory) {
    const std::optional<fs::path> git_dir = working_copy_git_dir(directory);
    std::error_code error;
    if (!git_dir || !fs::exists(*git_dir / kWatchLock, error)) {
        return std::nullopt;
    }
    if (auto free = FileLock::acquire(*git_dir / kWatchLock, std::chrono::milliseconds(0))) {
        return std::nullopt;  // nobody holds it
    }
    const std::optional<WorkingCopyWatch> watch = read_working_copy_state(directory).watch;
    return watch ? std::optional<std::uint32_t>(watch->pid) : std::nullopt;
}

}  // namespace qel::cli
