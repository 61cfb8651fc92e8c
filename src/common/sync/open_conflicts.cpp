#include <qel_sync/sync/conflicts.hpp>

#include <algorithm>
#include <optional>
#include <system_error>
#include <tuple>

#include "conflict_copy.hpp"
#include "open_conflict_lookup.hpp"
#include "working_copy.hpp"
#include "working_copy_state_file.hpp"

namespace qel {

namespace {

int digits(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::chrono::sys_seconds stamp_time(std::string_view stamp) {
    using namespace std::chrono;
    const year_month_day day{year{digits(stamp, 0, 4)},
                             month{static_cast<unsigned>(digits(stamp, 4, 2))},
                             std::chrono::day{static_cast<unsigned>(digits(stamp, 6, 2))}};
    return sys_days(day) + hours(digits(stamp, 9, 2)) + minutes(digits(stamp, 11, 2)) +
           seconds(digits(stamp, 13, 2));
}

Result<std::vector<OpenConflict>, std::string> open_conflicts_in(const WorkingCopy& copy,
                                                                 Duration step_limit) {
    const GitRunner git(copy.top, step_limit);
    auto listing =
        git.bytes({"ls-files", "-z", "--full-name", "--cached", "--others", "--exclude-standard"},
                  std::nullopt);
    if (!listing) {
        return unexpected(git_problem(listing.error()));
    }
    std::vector<std::string> files = nul_separated(*listing);
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    std::vector<OpenConflict> open;
    for (const std::string& file : files) {
        const std::optional<ConflictCopyName> name = read_conflict_copy_path(file);
        // A deleted copy the index still lists is no open conflict.
        if (!name || !entry_present(on_disk(copy, file))) {
            continue;
        }
        if (!entry_present(on_disk(copy, name->original))) {
            // A file named like a copy whose original never was is a file
            // of the person's own.
            auto seen = git({"rev-list", "-1", "HEAD", "--", name->original});
            if (!seen || seen->empty()) {
                continue;
            }
        }
        const std::string& stamp = name->stamp;
        open.push_back(
            OpenConflict{name->original, file, name->host, stamp_time(stamp), std::nullopt});
    }
    // How this machine's own syncs came to make a copy is in its state; a
    // copy that arrived from another machine says only what its name says.
    const std::vector<SyncConflict> recorded = read_state_in(copy.git_dir).conflicts;
    for (OpenConflict& conflict : open) {
        const auto same = std::find_if(recorded.begin(), recorded.end(),
                                       [&](const SyncConflict& c) { return c.copy == conflict.copy; });
        if (same != recorded.end()) {
            conflict.kind = same->kind;
        }
    }
    std::sort(open.begin(), open.end(), [](const OpenConflict& a, const OpenConflict& b) {
        return std::tie(a.path, a.copy) < std::tie(b.path, b.copy);
    });
    return open;
}

Result<std::vector<OpenConflict>, std::string> open_conflicts(const std::filesystem::path& from,
                                                              Duration step_limit) {
    auto copy = find_working_copy(from, step_limit);
    if (!copy) {
        return unexpected(std::move(copy).error());
    }
    return open_conflicts_in(*copy, step_limit);
}

}  // namespace qel
