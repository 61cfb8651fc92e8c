#include "history_log.hpp"

#include <charconv>

namespace qel {

std::string machine_of(std::string_view subject, std::string_view author) {
    constexpr std::string_view kChanges = "qel-sync: changes from ";
    constexpr std::string_view kMerged = "qel-sync: merged ";
    std::string_view rest;
    if (subject.starts_with(kChanges)) {
        rest = subject.substr(kChanges.size());
    } else if (subject.starts_with(kMerged)) {
        rest = subject.substr(kMerged.size());
        const std::size_t on = rest.find(" on ");
        rest = on == std::string_view::npos ? std::string_view() : rest.substr(on + 4);
    }
    const std::size_t at = rest.rfind(" at ");
    if (at != std::string_view::npos && at > 0) {
        return std::string(rest.substr(0, at));
    }
    return std::string(author);
}

std::optional<LoggedCommit> read_logged_commit(std::string_view header) {
    std::string_view fields[5];
    for (int i = 0; i < 4; ++i) {
        const std::size_t end = header.find('\x1f');
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        fields[i] = header.substr(0, end);
        header.remove_prefix(end + 1);
    }
    fields[4] = header;
    long long seconds = 0;
    const auto [end, error] =
        std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), seconds);
    if (error != std::errc() || fields[0].empty()) {
        return std::nullopt;
    }
    return LoggedCommit{
        std::string(fields[0]), std::chrono::sys_seconds(std::chrono::seconds(seconds)),
        machine_of(fields[4], fields[2]), fields[3].find(' ') != std::string_view::npos};
}

Result<std::chrono::sys_seconds, std::string> time_from_words(const GitRunner& git,
                                                              std::string_view text) {
    const auto now =
        std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    auto parsed = git({"rev-parse", "--before=" + std::string(text)});
    constexpr std::string_view kAnswer = "--min-age=";
    if (!parsed || !parsed->starts_with(kAnswer)) {
        return unexpected("'" + std::string(text) + "' is no time git understands");
    }
    long long seconds = 0;
    const std::string_view number = std::string_view(*parsed).substr(kAnswer.size());
    const auto [end, error] =
        std::from_chars(number.data(), number.data() + number.size(), seconds);
    if (error != std::errc()) {
        return unexpected("'" + std::string(text) + "' is no time git understands");
    }
    const std::chrono::sys_seconds when{std::chrono::seconds(seconds)};
    // git reads words it does not know as the present moment.
    const auto apart = when > now ? when - now : now - when;
    if (apart <= std::chrono::seconds(2) && text != "now") {
        return unexpected("'" + std::string(text) +
                          "' is no time git understands; give a date and time such as "
                          "\"2026-12-16 09:30\" or \"2026-12-16T09:30:00+01:00\", or words such "
                          "as \"2 hours ago\" or \"yesterday\"");
    }
    return when;
}

}  // namespace qel
