#include <qel_sync/sync/history.hpp>

#include <fstream>
#include <system_error>

#include "git_dir.hpp"
#include "history_log.hpp"
#include "working_copy.hpp"

namespace qel {

namespace fs = std::filesystem;

namespace {

std::string shown_time(std::chrono::sys_seconds when) {
    const auto day = std::chrono::floor<std::chrono::days>(when);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss<std::chrono::seconds> clock{when - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d UTC",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

Result<std::size_t, std::string> chosen_index(const std::vector<FileVersion>& versions,
                                              const RestoreChoice& choice, const GitRunner& git,
                                              const std::string& path) {
    if (choice.version) {
        if (*choice.version < 1 || *choice.version > versions.size()) {
            return unexpected("'" + path + "' has " + std::to_string(versions.size()) +
                              (versions.size() == 1 ? " version" : " versions") +
                              " in its history; --version " + std::to_string(*choice.version) +
                              " is none of them");
        }
        return *choice.version - 1;
    }
    if (choice.at) {
        auto when = time_from_words(git, *choice.at);
        if (!when) {
            return unexpected(std::move(when).error());
        }
        for (std::size_t i = 0; i < versions.size(); ++i) {
            if (versions[i].time <= *when) {
                return i;
            }
        }
        return unexpected("'" + path + "' has no version as old as " + shown_time(*when) +
                          ": its first is of " + shown_time(versions.back().time));
    }
    for (std::size_t i = 0; i < versions.size(); ++i) {
        if (!versions[i].deleted) {
            return i;
        }
    }
    return unexpected("'" + path + "' has no version with content");
}

Result<void, std::string> write_version(const fs::path& target, const std::string& mode,
                                        const std::string& content) {
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    fs::remove(target, error);
    if (error && entry_present(target)) {
        return unexpected("cannot replace " + target.string() + ": " + error.message());
    }
    if (mode == "120000") {
        fs::create_symlink(path_from_utf8(content), target, error);
        if (error) {
            return unexpected("cannot make the link " + target.string() + ": " + error.message());
        }
        return {};
    }
    {
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out.flush()) {
            return unexpected("cannot write " + target.string());
        }
    }
    if (mode == "100755") {
        fs::permissions(target,
                        fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add, error);
    }
    return {};
}

}  // namespace

Result<Restored, std::string> restore_version(const fs::path& from, std::string_view given,
                                              const RestoreChoice& choice, Duration step_limit) {
    auto named = find_named_path(from, given, step_limit);
    if (!named) {
        return unexpected(std::move(named).error());
    }
    const WorkingCopy& copy = named->copy;
    const std::string& path = named->path;
    std::string target = path;
    if (choice.to) {
        auto to = path_in_working_copy(copy, from, *choice.to);
        if (!to) {
            return unexpected(std::move(to).error());
        }
        target = *to;
    }
    auto versions = history_of(copy, path, step_limit);
    if (!versions) {
        return unexpected(std::move(versions).error());
    }
    const GitRunner git(copy.top, step_limit);
    auto index = chosen_index(*versions, choice, git, path);
    if (!index) {
        return unexpected(std::move(index).error());
    }
    const FileVersion& version = (*versions)[*index];
    if (version.deleted) {
        return unexpected("version " + std::to_string(*index + 1) + " of '" + path +
                          "' is its deletion, on " + shown_time(version.time) +
                          ": choose the version before it (--version " +
                          std::to_string(*index + 2) + ")");
    }
    auto entry = git({"ls-tree", version.commit, "--", version.path});
    if (!entry || entry->find('\t') == std::string::npos) {
        return unexpected("commit " + version.commit + " holds no '" + version.path + "'");
    }
    const std::string mode = entry->substr(0, entry->find(' '));
    auto content =
        git.bytes({"cat-file", "blob", version.commit + ":" + version.path}, std::nullopt);
    if (!content) {
        return unexpected(git_problem(content.error()));
    }
    if (auto written = write_version(on_disk(copy, target), mode, *content); !written) {
        return unexpected(std::move(written).error());
    }
    return Restored{target, version};
}

}  // namespace qel
