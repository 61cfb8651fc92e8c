#pragma once

// What the watch has told a person, and when: the book that keeps it from
// telling the same thing twice. An event is open while its cause lasts (a
// conflict copy still in the working copy, a failure that needs a person
// not yet followed by a good round, local changes still not on origin); it
// is told once when it opens and reminded of once a day while it stays
// open, however many rounds or retries see it. An event that closes is
// forgotten, so that the same cause coming back later is told again.
//
// Calling sequence: load_notice_book (a missing or unreadable file is an
// empty book), then at each look take_due with every event open now, tell
// the person what it returns, and save_notice_book. Pure apart from the
// two file functions; not safe for two threads at once.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <qel_sync/result.hpp>

namespace qel::cli {

enum class EventKind { Conflict, NeedsPerson, Pending };

// "conflict", "needs-person", "pending": the names hooks and the book use.
const char* event_kind_name(EventKind kind);
std::optional<EventKind> event_kind_from_name(std::string_view name);

// One event: its kind and what it is about (a conflict copy's path, the
// failure's reason, the branch whose changes wait).
struct NoticeKey {
    EventKind kind = EventKind::Conflict;
    std::string subject;
    friend bool operator==(const NoticeKey&, const NoticeKey&) = default;
};

struct NoticeEntry {
    NoticeKey key;
    std::chrono::sys_seconds last_told{};
};

inline constexpr std::chrono::hours kReminderEvery{24};

struct NoticeBook {
    std::vector<NoticeEntry> told;
};

// The events of `open` to tell now: those the book does not hold, and
// those last told kReminderEvery or longer before `now`. The book then
// holds exactly the events of `open`, those returned as told at `now`.
std::vector<NoticeKey> take_due(NoticeBook& book, const std::vector<NoticeKey>& open,
                                std::chrono::sys_seconds now);

// The book kept in `file` (JSON); empty when it is missing or not a book.
NoticeBook load_notice_book(const std::filesystem::path& file);

// Replaces `file` with the book (a new file renamed over it, so a reader
// never sees half of one); the problem when it cannot be written.
Result<void, std::string> save_notice_book(const std::filesystem::path& file,
                                           const NoticeBook& book);

// The book's file in a home: "notified.json".
std::filesystem::path notice_book_file(const std::filesystem::path& home);

}  // namespace qel::cli
