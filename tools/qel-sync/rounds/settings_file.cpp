#include "rounds/settings_file.hpp"

#include <fstream>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

namespace qel::cli {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kWhiteSpace = " \t\n\r";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The document's bytes, or why they could not be had.
std::optional<std::string> read_bounded(const std::filesystem::path& path, std::string& problem) {
    std::error_code error;
    // A FIFO would block the open; a device never ends.
    if (!std::filesystem::is_regular_file(path, error)) {
        problem = error ? error.message() : "it is no regular file";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problem = "it cannot be opened for reading";
        return std::nullopt;
    }
    std::string content;
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        content.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (content.size() > kLargestSettingsFile) {
            problem = "it is larger than 64 MiB";
            return std::nullopt;
        }
    }
    if (in.bad()) {
        problem = "reading it failed";
        return std::nullopt;
    }
    return content;
}

// Scanning a text already known to be valid JSON.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}

    std::size_t pos() const { return pos_; }
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    void take() { ++pos_; }
    void skip_white_space() {
        while (pos_ < text_.size() && kWhiteSpace.find(text_[pos_]) != std::string_view::npos) {
            ++pos_;
        }
    }
    // At a '"': past the closing one.
    void skip_string() {
        for (++pos_; pos_ < text_.size() && text_[pos_] != '"'; ++pos_) {
            if (text_[pos_] == '\\') {
                ++pos_;
            }
        }
        ++pos_;
    }
    void skip_value() {
        const char first = peek();
        if (first == '"') {
            skip_string();
            return;
        }
        if (first != '{' && first != '[') {
            while (pos_ < text_.size() &&
                   std::string_view(",}]").find(text_[pos_]) == std::string_view::npos &&
                   kWhiteSpace.find(text_[pos_]) == std::string_view::npos) {
                ++pos_;
            }
            return;
        }
        std::size_t depth = 0;
        do {
            const char c = peek();
            if (c == '"') {
                skip_string();
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                --depth;
            }
            ++pos_;
        } while (depth > 0 && pos_ < text_.size());
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

struct Span {
    std::size_t key = 0;  // where the key's quotation mark stands
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The last top-level member named "sync" (a repeated key keeps the value of
// its last occurrence), in a text that holds a JSON object.
std::optional<Span> sync_member_span(std::string_view text) {
    Scanner scan(text);
    scan.skip_white_space();
    scan.take();  // '{'
    std::optional<Span> found;
    while (true) {
        scan.skip_white_space();
        if (scan.peek() != '"') {
            return found;  // '}'
        }
        const std::size_t key_begin = scan.pos();
        scan.skip_string();
        // The key as JSON reads it: "sy\u006ec" is "sync" too.
        const Json key = Json::parse(text.substr(key_begin, scan.pos() - key_begin));
        scan.skip_white_space();
        scan.take();  // ':'
        scan.skip_white_space();
        const std::size_t value_begin = scan.pos();
        scan.skip_value();
        if (key.get_ref<const std::string&>() == "sync") {
            found = Span{key_begin, value_begin, scan.pos()};
        }
        scan.skip_white_space();
        if (scan.peek() != ',') {
            return found;
        }
        scan.take();
    }
}

// The value's bytes, each later line without the indentation of the key's
// line when it starts with it.
std::string reindented(std::string_view text, const Span& span) {
    const std::size_t line_start = text.rfind('\n', span.key);
    const std::size_t indent_begin = line_start == std::string_view::npos ? 0 : line_start + 1;
    std::size_t indent_end = indent_begin;
    while (indent_end < span.key && (text[indent_end] == ' ' || text[indent_end] == '\t')) {
        ++indent_end;
    }
    const std::string_view indent = text.substr(indent_begin, indent_end - indent_begin);
    const std::string_view value = text.substr(span.begin, span.end - span.begin);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        out += value[i];
        if (value[i] == '\n' && value.substr(i + 1).starts_with(indent)) {
            i += indent.size();
        }
    }
    return out;
}

bool is_optional_text(const Json& value) {
    return value.is_null() || value.is_string();
}

bool is_counter(const Json& value) {
    return value.is_number_unsigned() &&
           value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
}

// Why the store's strict reading refuses `record`, or nothing.
std::optional<std::string> record_problem(const Json& record) {
    if (!record.is_object()) {
        return std::string("it is no JSON object");
    }
    constexpr std::string_view kStates[] = {"unset", "enabled", "declined", "remind-later",
                                            "failing"};
    for (const auto& [key, value] : record.items()) {
        if (key == "state") {
            bool known = false;
            for (const std::string_view state : kStates) {
                known =
                    known || (value.is_string() && value.get_ref<const std::string&>() == state);
            }
            if (!known) {
                return "\"state\" is " + value.dump() +
                       ", not one of \"unset\", \"enabled\", \"declined\", \"remind-later\", "
                       "\"failing\"";
            }
        } else if (key == "consecutive_failures" || key == "recovered_aborts") {
            if (!is_counter(value)) {
                return "\"" + key + "\" is " + value.dump() +
                       ", not a whole number from 0 to 4294967295";
            }
        } else if (key == "remote_url" || key == "last_prompted_ts" || key == "remind_after_ts" ||
                   key == "acked_ts" || key == "last_failure_ts" || key == "last_failure_reason" ||
                   key == "next_retry_after_ts") {
            if (!is_optional_text(value)) {
                return "\"" + key + "\" is " + value.dump() + ", not a string or null";
            }
        }
    }
    return std::nullopt;
}

}  // namespace

SettingsFile read_settings_file(const std::filesystem::path& path) {
    SettingsFile file;
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
        return file;
    }
    const std::optional<std::string> text = read_bounded(path, file.problem);
    if (!text) {
        file.kind = SettingsFile::Kind::Unreadable;
        return file;
    }
    // The store takes no byte-order mark (the JSON library would skip one).
    const Json document = text->starts_with(kByteOrderMark)
                              ? Json(Json::value_t::discarded)
                              : Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_object()) {
        file.kind = SettingsFile::Kind::NotAnObject;
        return file;
    }
    const auto member = document.find("sync");
    const std::optional<Span> span = sync_member_span(*text);
    if (member == document.end() || !span) {
        file.kind = SettingsFile::Kind::NoSyncMember;
        return file;
    }
    file.sync_text = reindented(*text, *span);
    if (std::optional<std::string> problem = record_problem(*member)) {
        file.kind = SettingsFile::Kind::InvalidRecord;
        file.problem = std::move(*problem);
        return file;
    }
    file.kind = SettingsFile::Kind::Record;
    if (const auto retry = member->find("next_retry_after_ts");
        retry != member->end() && retry->is_string()) {
        file.next_retry_after_ts = retry->get<std::string>();
    }
    return file;
}

std::filesystem::path newest_backup(const std::filesystem::path& path) {
    const std::string prefix = path.filename().string() + ".corrupt-";
    std::filesystem::path newest;
    std::error_code error;
    for (std::filesystem::directory_iterator it(path.parent_path(), error), end;
         !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The stamp sorts by time; "-1", "-2" come after a stamp's first copy.
        if (name.starts_with(prefix) && (newest.empty() || name > newest.filename().string())) {
            newest = it->path();
        }
    }
    return newest;
}

}  // namespace qel::cli
