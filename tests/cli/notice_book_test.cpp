// The notice book: told once when an event opens, reminded once a day while
// it stays open, never again for a retry that sees it, forgotten when it
// closes; and kept across a restart in its file.

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "notify/notice_book.hpp"
#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/temp_dir.hpp"

namespace qel::cli {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_seconds;

const sys_seconds kStart{std::chrono::sys_days{std::chrono::year{2027} / 1 / 4}};

const NoticeKey kCopy{EventKind::Conflict, "notes.conflict-laptop-20270104T080000Z.md"};
const NoticeKey kOtherCopy{EventKind::Conflict, "todo.conflict-desk-20270104T090000Z.md"};
const NoticeKey kDeclined{EventKind::NeedsPerson, "pre-receive hook declined"};
const NoticeKey kPending{EventKind::Pending, "main"};

// One look: the time since the start, what is open, what must be told.
struct Look {
    std::chrono::seconds after;
    std::vector<NoticeKey> open;
    std::vector<NoticeKey> told;
};

struct Story {
    const char* what;
    std::vector<Look> looks;
};

void PrintTo(const Story& story, std::ostream* out) {
    *out << story.what;
}

class NoticeBookStory : public ::testing::TestWithParam<Story> {};

TEST_P(NoticeBookStory, TellsWhatItShouldAndNothingElse) {
    NoticeBook book;
    int step = 0;
    for (const Look& look : GetParam().looks) {
        EXPECT_EQ(take_due(book, look.open, kStart + look.after), look.told)
            << GetParam().what << ", look " << step;
        ++step;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Looks, NoticeBookStory,
    ::testing::Values(
        Story{"once when it opens, not at each retry",
              {{0s, {kDeclined}, {kDeclined}},
               {30s, {kDeclined}, {}},
               {10min, {kDeclined}, {}},
               {23h, {kDeclined}, {}}}},
        Story{"a reminder a day while it stays open",
              {{0s, {kCopy}, {kCopy}},
               {24h - 1s, {kCopy}, {}},
               {24h, {kCopy}, {kCopy}},
               {30h, {kCopy}, {}},
               {48h, {kCopy}, {kCopy}}}},
        Story{"closed and open again is told again",
              {{0s, {kPending}, {kPending}}, {1min, {}, {}}, {2min, {kPending}, {kPending}}}},
        Story{"a new event beside an open one is told alone",
              {{0s, {kCopy}, {kCopy}},
               {1min, {kCopy, kOtherCopy}, {kOtherCopy}},
               {2min, {kOtherCopy, kCopy, kDeclined}, {kDeclined}}}},
        Story{"one event named twice is one event",
              {{0s, {kCopy, kCopy}, {kCopy}}, {1s, {kCopy}, {}}}},
        Story{"same subject, another kind, is another event",
              {{0s, {NoticeKey{EventKind::Pending, "x"}}, {NoticeKey{EventKind::Pending, "x"}}},
               {1s,
                {NoticeKey{EventKind::Pending, "x"}, NoticeKey{EventKind::NeedsPerson, "x"}},
                {NoticeKey{EventKind::NeedsPerson, "x"}}}}}));

TEST(NoticeBookFile, ARestartedWatchRemembersWhatWasToldAndWhen) {
    const qel::testing::UniqueTempDir dir("qel-book-");
    const auto file = notice_book_file(dir.path());
    NoticeBook first;
    ASSERT_EQ(take_due(first, {kCopy, kDeclined}, kStart).size(), 2u);
    ASSERT_TRUE(save_notice_book(file, first).has_value());

    NoticeBook again = load_notice_book(file);
    EXPECT_EQ(take_due(again, {kCopy, kDeclined}, kStart + 1h), std::vector<NoticeKey>{});
    EXPECT_EQ(take_due(again, {kCopy}, kStart + 24h), std::vector<NoticeKey>{kCopy});
}

TEST(NoticeBookFile, AMissingOrDamagedFileIsAnEmptyBook) {
    const qel::testing::UniqueTempDir dir("qel-book-");
    EXPECT_TRUE(load_notice_book(dir.path() / "none.json").told.empty());
    for (const char* text : {"", "{", "[]", "{\"told\": 3}",
                             "{\"told\": [{\"kind\": \"weather\", \"subject\": \"x\", "
                             "\"last_told\": \"2027-01-04T00:00:00Z\"}]}"}) {
        qel::testing::write_bytes(dir.path() / "bad.json", text);
        EXPECT_TRUE(load_notice_book(dir.path() / "bad.json").told.empty()) << text;
    }
}

}  // namespace
}  // namespace qel::cli
