#include "working_copy.hpp"

#include <system_error>
#include <variant>
#include <vector>

#include "git_dir.hpp"

namespace qel {

namespace {

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

bool entry_present(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

std::string generic_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

std::string git_problem(const GitError& error) {
    if (const auto* failed = std::get_if<Nonzero>(&error)) {
        const std::string text = trimmed(failed->stderr_text);
        if (!text.empty()) {
            return text;
        }
    }
    if (std::holds_alternative<SpawnFailed>(error)) {
        return "git could not be started (is it installed and on PATH?)";
    }
    if (std::holds_alternative<Timeout>(error)) {
        return "git did not finish within the time limit";
    }
    return "git failed: " + to_string(error);
}

std::vector<std::string> nul_separated(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\0', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > at) {
            parts.emplace_back(text.substr(at, end - at));
        }
        at = end + 1;
    }
    return parts;
}

Result<WorkingCopy, std::string> find_working_copy(const std::filesystem::path& from,
                                                   Duration step_limit) {
    const GitRunner git(from, step_limit);
    // The top is `from` less the folders git says it is below: git's own
    // spelling of the top can be another name of it (a Windows git under a
    // layer that maps paths), which no path of the caller's would match.
    auto place = git({"rev-parse", "--is-inside-work-tree", "--show-prefix"});
    if (!place) {
        return unexpected(git_problem(place.error()));
    }
    if (!place->starts_with("true")) {
        return unexpected(std::string("not in a working copy (a bare repository has no files)"));
    }
    const std::string prefix = place->size() > 5 ? place->substr(5) : std::string();
    std::error_code error;
    std::filesystem::path top = std::filesystem::absolute(from, error).lexically_normal();
    if (top.filename().empty()) {
        top = top.parent_path();
    }
    for (const auto& part : path_from_utf8(prefix)) {
        if (!part.empty()) {
            top = top.parent_path();
        }
    }
    const RepositoryPlace found = locate_repository(top);
    if (found.kind == RepositoryPlace::Kind::WorkingCopy) {
        return WorkingCopy{top, found.dirs.git_dir};
    }
    auto git_dir = git({"rev-parse", "--absolute-git-dir"});
    if (!git_dir) {
        return unexpected(git_problem(git_dir.error()));
    }
    return WorkingCopy{top, path_from_utf8(*git_dir)};
}

Result<std::string, std::string> path_in_working_copy(const WorkingCopy& copy,
                                                      const std::filesystem::path& from,
                                                      std::string_view given) {
    if (given.empty()) {
        return unexpected(std::string("no file named"));
    }
    std::error_code error;
    std::filesystem::path absolute = path_from_utf8(given);
    if (absolute.is_relative()) {
        absolute = std::filesystem::absolute(from, error) / absolute;
    }
    absolute = absolute.lexically_normal();
    // The folders resolved as the system sees them (the top git names is
    // resolved too), the name itself not: a link is named, not followed.
    std::filesystem::path name = absolute.filename();
    std::filesystem::path folder = absolute.parent_path();
    if (name.empty()) {
        name = folder.filename();
        folder = folder.parent_path();
    }
    folder = std::filesystem::weakly_canonical(folder, error);
    const std::filesystem::path top = std::filesystem::weakly_canonical(copy.top, error);
    const std::filesystem::path relative = (folder / name).lexically_relative(top);
    const std::string text = generic_utf8(relative);
    if (text.empty() || text == "." || text.starts_with("../") || text == "..") {
        return unexpected("'" + std::string(given) + "' is not in the working copy " +
                          copy.top.string());
    }
    if (text == ".git" || text.starts_with(".git/")) {
        return unexpected("'" + std::string(given) + "' is inside git's own folder");
    }
    return text;
}

std::filesystem::path on_disk(const WorkingCopy& copy, std::string_view relative) {
    return copy.top / path_from_utf8(relative);
}

Result<NamedPath, std::string> find_named_path(const std::filesystem::path& from,
                                               std::string_view given, Duration step_limit) {
    auto copy = find_working_copy(from, step_limit);
    if (!copy) {
        return unexpected(std::move(copy).error());
    }
    auto path = path_in_working_copy(*copy, from, given);
    if (!path) {
        return unexpected(std::move(path).error());
    }
    return NamedPath{*std::move(copy), *std::move(path)};
}

}  // namespace qel
