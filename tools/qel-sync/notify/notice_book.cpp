#include "notify/notice_book.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "output/time_text.hpp"

namespace qel::cli {

const char* event_kind_name(EventKind kind) {
    switch (kind) {
        case EventKind::Conflict:
            return "conflict";
        case EventKind::NeedsPerson:
            return "needs-person";
        case EventKind::Pending:
            return "pending";
    }
    return "conflict";
}

std::optional<EventKind> event_kind_from_name(std::string_view name) {
    for (const EventKind kind : {EventKind::Conflict, EventKind::NeedsPerson, EventKind::Pending}) {
        if (name == event_kind_name(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

std::vector<NoticeKey> take_due(NoticeBook& book, const std::vector<NoticeKey>& open,
                                std::chrono::sys_seconds now) {
    std::vector<NoticeKey> due;
    std::vector<NoticeEntry> still_open;
    for (const NoticeKey& key : open) {
        if (std::any_of(still_open.begin(), still_open.end(),
                        [&](const NoticeEntry& e) { return e.key == key; })) {
            continue;  // the same event named twice is one event
        }
        const auto known = std::find_if(book.told.begin(), book.told.end(),
                                        [&](const NoticeEntry& e) { return e.key == key; });
        if (known != book.told.end() && now - known->last_told < kReminderEvery) {
            still_open.push_back(*known);
            continue;
        }
        due.push_back(key);
        still_open.push_back({key, now});
    }
    book.told = std::move(still_open);
    return due;
}

NoticeBook load_notice_book(const std::filesystem::path& file) {
    NoticeBook book;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return book;
    }
    const nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
    if (!json.is_object() || !json.contains("told") || !json["told"].is_array()) {
        return book;
    }
    for (const nlohmann::json& entry : json["told"]) {
        if (!entry.is_object() || !entry.contains("kind") || !entry["kind"].is_string() ||
            !entry.contains("subject") || !entry["subject"].is_string() ||
            !entry.contains("last_told") || !entry["last_told"].is_string()) {
            continue;
        }
        const std::optional<EventKind> kind =
            event_kind_from_name(entry["kind"].get<std::string>());
        const std::optional<std::chrono::sys_seconds> when =
            parse_timestamp(entry["last_told"].get<std::string>());
        if (kind && when) {
            book.told.push_back({{*kind, entry["subject"].get<std::string>()}, *when});
        }
    }
    return book;
}

Result<void, std::string> save_notice_book(const std::filesystem::path& file,
                                           const NoticeBook& book) {
    nlohmann::json told = nlohmann::json::array();
    for (const NoticeEntry& entry : book.told) {
        told.push_back({{"kind", event_kind_name(entry.key.kind)},
                        {"subject", entry.key.subject},
                        {"last_told", format_timestamp(entry.last_told)}});
    }
    // Subjects are paths and git's messages: bytes that need not be UTF-8
    // are kept as replacement characters rather than refusing the book.
    const std::string text = nlohmann::json{{"told", told}}.dump(
                                 2, ' ', false, nlohmann::json::error_handler_t::replace) +
                             "\n";
    std::filesystem::path fresh = file;
    fresh += ".new";
    {
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(fresh, ignored);
            return unexpected("cannot write " + fresh.string());
        }
    }
    std::error_code error;
    std::filesystem::rename(fresh, file, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(fresh, ignored);
        return unexpected("cannot replace " + file.string() + ": " + error.message());
    }
    return {};
}

std::filesystem::path notice_book_file(const std::filesystem::path& home) {
    return home / "notified.json";
}

}  // namespace qel::cli
