#include "status/working_copy_list.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <qel_sync/platform/file_lock.hpp>

#include "command_line/arguments.hpp"

namespace qel::cli {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

struct Entry {
    std::string worktree;  // as path_as_text gives it
    std::string home;
};

// A list larger than this was not written by us.
constexpr std::uintmax_t kLargestList = std::uintmax_t{8} << 20;

std::vector<Entry> read_entries(const fs::path& file) {
    std::vector<Entry> entries;
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    if (error || size > kLargestList) {
        return entries;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const Json document = Json::parse(text.str(), nullptr, false);
    if (document.is_discarded() || !document.is_array()) {
        return entries;
    }
    for (const Json& item : document) {
        if (!item.is_object()) {
            continue;
        }
        const auto worktree = item.find("worktree");
        const auto home = item.find("home");
        if (worktree == item.end() || home == item.end() || !worktree->is_string() ||
            !home->is_string()) {
            continue;
        }
        entries.push_back(Entry{worktree->get<std::string>(), home->get<std::string>()});
    }
    return entries;
}

bool write_entries(const fs::path& file, const std::vector<Entry>& entries) {
    Json document = Json::array();
    for (const Entry& entry : entries) {
        document.push_back({{"worktree", entry.worktree}, {"home", entry.home}});
    }
    fs::path temporary = file;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << document.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code error;
    fs::rename(temporary, file, error);
    if (error) {
        fs::remove(temporary, error);
        return false;
    }
    return true;
}

// Made absolute and with symbolic links resolved, so that two spellings of
// one directory meet in the list.
fs::path settled(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::weakly_canonical(fs::absolute(path, error), error);
    return error ? path : canonical;
}

}  // namespace

std::optional<fs::path> working_copy_list_file() {
    const std::optional<fs::path> dir = user_state_dir();
    if (!dir) {
        return std::nullopt;
    }
    return *dir / "qel-sync" / "working-copies";
}

void list_working_copy(const fs::path& top, const fs::path& home) {
    try {
        const std::optional<fs::path> file = working_copy_list_file();
        if (!file) {
            return;
        }
        std::error_code error;
        fs::create_directories(file->parent_path(), error);
        fs::path lock_path = *file;
        lock_path += ".lock";
        auto lock = FileLock::acquire(lock_path, std::chrono::seconds(2));
        if (!lock) {
            return;
        }
        const std::string worktree = path_as_text(settled(top));
        std::vector<Entry> entries = read_entries(*file);
        std::erase_if(entries, [&](const Entry& entry) { return entry.worktree == worktree; });
        entries.push_back(Entry{worktree, path_as_text(settled(home))});
        (void)write_entries(*file, entries);
    } catch (const std::exception&) {
        // Only status reads the list; the watch goes on without it.
    }
}

std::optional<fs::path> listed_home(const fs::path& directory) {
    try {
        const std::optional<fs::path> file = working_copy_list_file();
        if (!file) {
            return std::nullopt;
        }
        const std::vector<Entry> entries = read_entries(*file);
        for (fs::path dir = settled(directory);; dir = dir.parent_path()) {
            const std::string text = path_as_text(dir);
            for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
                if (entry->worktree == text) {
                    return path_from_argument(entry->home);
                }
            }
            if (dir.parent_path() == dir || dir.empty()) {
                return std::nullopt;
            }
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<fs::path> watched_home(const std::optional<std::string>& directory) {
    std::error_code error;
    const fs::path asked = directory ? path_from_argument(*directory) : fs::current_path(error);
    if (error) {
        return std::nullopt;
    }
    const std::optional<fs::path> listed = listed_home(asked);
    if (!listed || !fs::is_directory(*listed, error)) {
        return std::nullopt;
    }
    return listed;
}

Result<bool, std::string> unlist_working_copy(const fs::path& top) {
    try {
        const std::optional<fs::path> file = working_copy_list_file();
        if (!file) {
            return false;
        }
        fs::path lock_path = *file;
        lock_path += ".lock";
        auto lock = FileLock::acquire(lock_path, std::chrono::seconds(2));
        if (!lock) {
            std::error_code error;
            if (!fs::exists(*file, error)) {
                return false;
            }
            return unexpected("cannot lock " + path_as_text(lock_path) + ": " +
                              lock.error().message());
        }
        // As listed (settled when it was), or as given: a directory that is
        // gone settles to itself.
        std::error_code error;
        const std::string settled_text = path_as_text(settled(top));
        const std::string given_text = path_as_text(fs::absolute(top, error));
        std::vector<Entry> entries = read_entries(*file);
        const std::size_t removed = std::erase_if(entries, [&](const Entry& entry) {
            return entry.worktree == settled_text || entry.worktree == given_text;
        });
        if (removed == 0) {
            return false;
        }
        if (!write_entries(*file, entries)) {
            return unexpected("cannot write " + path_as_text(*file));
        }
        return true;
    } catch (const std::exception& error) {
        return unexpected(std::string(error.what()));
    }
}

std::vector<ListedWorkingCopy> listed_working_copies() {
    std::vector<ListedWorkingCopy> listed;
    try {
        const std::optional<fs::path> file = working_copy_list_file();
        if (!file) {
            return listed;
        }
        std::vector<Entry> entries = read_entries(*file);
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.worktree < b.worktree; });
        for (const Entry& entry : entries) {
            listed.push_back({path_from_argument(entry.worktree), path_from_argument(entry.home)});
        }
    } catch (const std::exception&) {
        listed.clear();
    }
    return listed;
}

}  // namespace qel::cli
