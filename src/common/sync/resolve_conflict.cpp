#include <qel_sync/sync/conflicts.hpp>

#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "conflict_text.hpp"
#include "line_merge.hpp"
#include "open_conflict_lookup.hpp"
#include "resolution_store.hpp"
#include "working_copy.hpp"

namespace qel {

namespace fs = std::filesystem;

namespace {

struct Found {
    WorkingCopy copy;
    OpenConflict conflict;
};

// The open conflict `given` names: its file (which must have one copy) or
// one of its copies.
Result<Found, std::string> find_conflict(const fs::path& from, std::string_view given,
                                         Duration step_limit) {
    auto named = find_named_path(from, given, step_limit);
    if (!named) {
        return unexpected(std::move(named).error());
    }
    const WorkingCopy& copy = named->copy;
    const std::string& path = named->path;
    auto open = open_conflicts_in(copy, step_limit);
    if (!open) {
        return unexpected(std::move(open).error());
    }
    std::vector<OpenConflict> of_file;
    for (const OpenConflict& conflict : *open) {
        if (conflict.copy == path) {
            return Found{copy, conflict};
        }
        if (conflict.path == path) {
            of_file.push_back(conflict);
        }
    }
    if (of_file.empty()) {
        return unexpected("'" + path + "' has no open conflict (no conflict copy of it is in " +
                          "the working copy)");
    }
    if (of_file.size() > 1) {
        std::string names;
        for (const OpenConflict& conflict : of_file) {
            names += (names.empty() ? "'" : ", '") + conflict.copy + "'";
        }
        return unexpected("'" + path + "' has " + std::to_string(of_file.size()) +
                          " conflict copies: name the one to resolve: " + names);
    }
    return Found{copy, of_file.front()};
}

Result<std::string, std::string> read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return unexpected("cannot read " + file.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Result<void, std::string> write_file(const fs::path& file, std::string_view content) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) {
        return unexpected("cannot write " + file.string());
    }
    return {};
}

// Both sides as text, or why they are not: a folder, a link, a binary file
// have no lines to merge.
Result<std::pair<std::string, std::string>, std::string> text_sides(const Found& found) {
    std::string sides[2];
    const std::string* names[2] = {&found.conflict.path, &found.conflict.copy};
    for (int i = 0; i < 2; ++i) {
        const fs::path file = on_disk(found.copy, *names[i]);
        std::error_code error;
        const fs::file_status status = fs::symlink_status(file, error);
        if (fs::is_symlink(status)) {
            return unexpected("'" + *names[i] + "' is a symbolic link, which has no lines to " +
                              "merge: keep the file or the copy (--keep file, --keep copy)");
        }
        if (!fs::is_regular_file(status)) {
            return unexpected("'" + *names[i] + "' is a folder, which has no lines to merge: " +
                              "keep the file or the copy (--keep file, --keep copy)");
        }
        auto content = read_file(file);
        if (!content) {
            return unexpected(std::move(content).error());
        }
        if (looks_binary(*content)) {
            return unexpected("'" + *names[i] + "' is a binary file, whose sides cannot be " +
                              "merged line by line: keep the file or the copy (--keep file, " +
                              "--keep copy)");
        }
        sides[i] = std::move(*content);
    }
    return std::pair{std::move(sides[0]), std::move(sides[1])};
}

// The file's version in the merge base of the sync that made the copy:
// that sync's merge is the commit that added the copy with neither parent
// holding it (a later merge of another machine also adds it, compared
// with its own first parent, but one of its parents holds it).
std::optional<std::string> common_version(const Found& found, Duration step_limit) {
    const GitRunner git(found.copy.top, step_limit);
    auto adding = git({"log", "--diff-merges=first-parent", "--diff-filter=A", "--format=%P",
                       "HEAD", "--", found.conflict.copy});
    if (!adding) {
        return std::nullopt;
    }
    std::size_t at = 0;
    while (at < adding->size()) {
        std::size_t end = adding->find('\n', at);
        if (end == std::string::npos) {
            end = adding->size();
        }
        const std::string parents = adding->substr(at, end - at);
        at = end + 1;
        const std::size_t space = parents.find(' ');
        if (space == std::string::npos || parents.find(' ', space + 1) != std::string::npos) {
            continue;
        }
        const std::string ours = parents.substr(0, space);
        const std::string theirs = parents.substr(space + 1);
        if (git({"cat-file", "-e", ours + ":" + found.conflict.copy}) ||
            git({"cat-file", "-e", theirs + ":" + found.conflict.copy})) {
            continue;
        }
        auto base = git({"merge-base", ours, theirs});
        if (!base || base->empty()) {
            return std::nullopt;
        }
        auto content =
            git.bytes({"cat-file", "blob", *base + ":" + found.conflict.path}, std::nullopt);
        if (!content) {
            return std::nullopt;
        }
        return std::move(*content);
    }
    return std::nullopt;
}

Result<void, std::string> remove_copy(const Found& found) {
    std::error_code error;
    fs::remove(on_disk(found.copy, found.conflict.copy), error);
    if (error) {
        return unexpected("cannot remove '" + found.conflict.copy + "': " + error.message());
    }
    return {};
}

Result<Resolution, std::string> finish(const Found& found, PendingResolution& pending) {
    if (auto removed = remove_copy(found); !removed) {
        return unexpected(std::move(removed).error());
    }
    if (auto kept = pending.commit(); !kept) {
        return unexpected(std::move(kept).error());
    }
    return Resolution{found.conflict.path, found.conflict.copy};
}

}  // namespace

Result<Resolution, std::string> resolve_conflict(const fs::path& from, std::string_view given,
                                                 ConflictKeep keep, Duration step_limit) {
    auto found = find_conflict(from, given, step_limit);
    if (!found) {
        return unexpected(std::move(found).error());
    }
    std::optional<std::string> merged;
    if (keep == ConflictKeep::Both) {
        auto sides = text_sides(*found);
        if (!sides) {
            return unexpected(std::move(sides).error());
        }
        const auto& [file, copy] = *sides;
        if (const std::optional<std::string> base = common_version(*found, step_limit)) {
            merged = merge_union(*base, file, copy);
        }
        if (!merged) {
            merged = file_then_copy_lines(file, copy);
        }
    }
    auto pending = PendingResolution::keep(found->copy, found->conflict.path, found->conflict.copy);
    if (!pending) {
        return unexpected(std::move(pending).error());
    }
    const fs::path file = on_disk(found->copy, found->conflict.path);
    const fs::path copy = on_disk(found->copy, found->conflict.copy);
    if (keep == ConflictKeep::Both) {
        if (auto written = write_file(file, *merged); !written) {
            return unexpected(std::move(written).error());
        }
    } else if (keep == ConflictKeep::Copy) {
        // A folder at the path is in the record; the copy takes its place.
        std::error_code error;
        fs::remove_all(file, error);
        if (!error) {
            fs::rename(copy, file, error);
        }
        if (error) {
            (void)pending->put_file_back();
            return unexpected("cannot put '" + found->conflict.copy + "' in the place of '" +
                              found->conflict.path + "': " + error.message());
        }
    }
    return finish(*found, *pending);
}

Result<Resolution, std::string> resolve_conflict_in_editor(const fs::path& from,
                                                           std::string_view given,
                                                           const EditFile& edit,
                                                           Duration step_limit) {
    auto found = find_conflict(from, given, step_limit);
    if (!found) {
        return unexpected(std::move(found).error());
    }
    auto sides = text_sides(*found);
    if (!sides) {
        return unexpected(std::move(sides).error());
    }
    const auto& [file_text, copy_text] = *sides;
    auto pending = PendingResolution::keep(found->copy, found->conflict.path, found->conflict.copy);
    if (!pending) {
        return unexpected(std::move(pending).error());
    }
    const fs::path file = on_disk(found->copy, found->conflict.path);
    const fs::path base = pending->scratch("base");
    if (auto written = write_file(base, common_version(*found, step_limit).value_or(""));
        !written) {
        return unexpected(std::move(written).error());
    }
    // The file's side on its own, for a merge program that shows the three.
    const fs::path file_side = pending->scratch("file-side");
    if (auto written = write_file(file_side, file_text); !written) {
        return unexpected(std::move(written).error());
    }
    // In place: the file gets the markers, git's exit code counts the
    // conflicts (up to 127), and the record already holds the file.
    const GitRunner git(found->copy.top, step_limit);
    auto marked = git.run(
        {"merge-file", "-L", found->conflict.path + " (origin's side)", "-L", "common version",
         "-L", found->conflict.copy + " (" + found->conflict.host + "'s side)", file, base,
         on_disk(found->copy, found->conflict.copy)},
        std::nullopt, 127);
    if (!marked) {
        (void)pending->put_file_back();
        return unexpected(git_problem(marked.error()));
    }
    const Result<void, std::string> edited =
        edit(MergeFiles{file, base, file_side, on_disk(found->copy, found->conflict.copy)});
    auto result = read_file(file);
    std::optional<std::string> problem;
    if (!edited) {
        problem = edited.error() + ": the file and its copy are as they were";
    } else if (!result) {
        problem = result.error();
    } else if (const std::optional<std::string> marker =
                   marker_left(*result, file_text, copy_text)) {
        problem = "a conflict marker is left in '" + found->conflict.path + "' (\"" + *marker +
                  "\"): the file and its copy are as they were; run resolve again and remove " +
                  "every marker line";
    }
    if (problem) {
        if (auto back = pending->put_file_back(); !back) {
            return unexpected(*problem + "; " + back.error());
        }
        return unexpected(std::move(*problem));
    }
    return finish(*found, *pending);
}

Result<Resolution, std::string> undo_resolution(const fs::path& from, std::string_view given,
                                                Duration step_limit) {
    auto named = find_named_path(from, given, step_limit);
    if (!named) {
        return unexpected(std::move(named).error());
    }
    const WorkingCopy& copy = named->copy;
    const std::string& path = named->path;
    auto back = put_last_resolution_back(copy, path);
    if (!back) {
        return unexpected(std::move(back).error());
    }
    if (!*back) {
        return unexpected("no resolution of '" + path + "' to undo");
    }
    return Resolution{(*back)->first, (*back)->second};
}

}  // namespace qel
