// The history of a file and getting versions back, on a history of a few
// hundred commits made with git fast-import: a note edited in every commit
// and renamed halfway, another file deleted near the end. Every expectation
// is computed from the history the test wrote, not read back from git.

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qel_sync/sync/history.hpp>

#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/temp_dir.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;
using testing::git_ok;
using testing::git_stdout;
using testing::read_bytes;

constexpr Duration kLimit = Duration::from_secs(60);
// Thousands of commits, as a note kept for years has.
constexpr int kCommits = 3000;
constexpr int kRenamedAt = 1500;  // notes/a.md becomes notes/b.md
constexpr int kGoneMade = 10, kGoneChanged = 20, kGoneDeleted = 2900;

// The note in commit `i` (from 1): a header that changes every tenth
// commit, a body that stays (so that git still sees the rename, whose
// commit changes the note too), and a line that changes in every one.
std::string note(int i) {
    return "header " + std::to_string(i / 10) +
           "\nthe body of the note,\nwritten once\nand kept\nas it was\nthrough every "
           "sync\nline " +
           std::to_string(i) + "\n";
}

std::string note_path(int i) {
    return i >= kRenamedAt ? "notes/b.md" : "notes/a.md";
}

// Every third commit a person's own, with no sync's message.
std::string machine(int i) {
    return i % 3 == 0 ? "Alice" : "host-" + std::to_string(i % 2);
}

std::string data(const std::string& text) {
    return "data " + std::to_string(text.size()) + "\n" + text + "\n";
}

class FileHistory : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::git_available()) {
            GTEST_SKIP() << "git cannot be run here (not on PATH, or a Windows build under Wine)";
        }
        git_ok(dir_.path(), {"init", "-q", "repo"});
        const std::string branch = testing::current_branch(repo());
        const auto now =
            std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
        std::string stream;
        for (int i = 1; i <= kCommits; ++i) {
            // Commit i an hour after commit i-1; the newest half an hour ago.
            times_.push_back(now - std::chrono::hours(kCommits - i) - std::chrono::minutes(30));
            const std::string when = std::to_string(times_.back().time_since_epoch().count());
            const bool own = i % 3 == 0;
            const std::string who =
                own ? "Alice <alice@example.invalid>" : "qel-test <qel-test@example.invalid>";
            const std::string message =
                own ? "edit " + std::to_string(i)
                    : "qel-sync: changes from " + machine(i) + " at 2026-12-16T03:45:12Z";
            stream += "commit refs/heads/" + branch + "\nmark :" + std::to_string(i) + "\n";
            stream += "author " + who + " " + when + " +0000\n";
            stream += "committer " + who + " " + when + " +0000\n" + data(message);
            if (i > 1) {
                stream += "from :" + std::to_string(i - 1) + "\n";
            }
            if (i == kRenamedAt) {
                stream += "R notes/a.md notes/b.md\n";
            }
            stream += "M 100644 inline " + note_path(i) + "\n" + data(note(i));
            if (i == kGoneMade || i == kGoneChanged) {
                stream +=
                    "M 100644 inline gone.txt\n" + data(i == kGoneMade ? "gone v1\n" : "gone v2\n");
            }
            if (i == kGoneDeleted) {
                stream += "D gone.txt\n";
            }
            stream += "\n";
        }
        auto imported =
            run_git({"-C", repo(), "fast-import", "--quiet"}, stream, Duration::from_secs(120));
        ASSERT_TRUE(imported) << to_string(imported.error());
        git_ok(repo(), {"reset", "-q", "--hard"});
        const std::string listing = git_stdout(repo(), {"rev-list", "--reverse", "HEAD"});
        for (std::size_t at = 0; at < listing.size(); at += 41) {
            hashes_.push_back(listing.substr(at, 40));
        }
        ASSERT_EQ(hashes_.size(), static_cast<std::size_t>(kCommits));
    }

    fs::path repo() const { return dir_.path() / "repo"; }
    const std::string& hash(int i) const { return hashes_.at(static_cast<std::size_t>(i - 1)); }
    std::chrono::sys_seconds time(int i) const {
        return times_.at(static_cast<std::size_t>(i - 1));
    }

    testing::UniqueTempDir dir_{"qel-history-"};
    std::vector<std::chrono::sys_seconds> times_;
    std::vector<std::string> hashes_;
};

TEST_F(FileHistory, EveryVersionNewestFirstAcrossTheRename) {
    auto versions = file_history(repo(), "notes/b.md", kLimit);
    ASSERT_TRUE(versions) << versions.error();
    ASSERT_EQ(versions->size(), static_cast<std::size_t>(kCommits));
    for (int n = 1; n <= kCommits; ++n) {
        const int i = kCommits + 1 - n;
        SCOPED_TRACE("commit " + std::to_string(i));
        const FileVersion& v = (*versions)[static_cast<std::size_t>(n - 1)];
        EXPECT_EQ(v.commit, hash(i));
        EXPECT_EQ(v.time, time(i));
        EXPECT_EQ(v.machine, machine(i));
        EXPECT_EQ(v.path, note_path(i));
        EXPECT_FALSE(v.deleted);
        EXPECT_EQ(v.size, note(i).size());
        // One line changed each time; every tenth the header too.
        const bool header_changed = i == 1 || i % 10 == 0;
        EXPECT_EQ(v.added, std::optional<std::uint64_t>(i == 1 ? 7 : header_changed ? 2 : 1));
        EXPECT_EQ(v.removed, std::optional<std::uint64_t>(i == 1 ? 0 : i % 10 == 0 ? 2 : 1));
    }
    // From a folder below the top, by a relative path.
    auto below = file_history(repo() / "notes", "b.md", kLimit);
    ASSERT_TRUE(below) << below.error();
    EXPECT_EQ(below->size(), static_cast<std::size_t>(kCommits));
}

TEST_F(FileHistory, AVersionComesBackAsAChangeNotACommit) {
    const std::string head = git_stdout(repo(), {"rev-parse", "HEAD"});
    struct Case {
        const char* name;
        RestoreChoice choice;
        int commit;
    };
    // A time in commit 200's hour, written with an offset of its own.
    const auto in_200 = time(200) + std::chrono::minutes(20) + std::chrono::hours(1);
    const std::string iso_with_offset = [&] {
        const auto day = std::chrono::floor<std::chrono::days>(in_200);
        const std::chrono::year_month_day date{day};
        const std::chrono::hh_mm_ss<std::chrono::seconds> clock{in_200 - day};
        char text[40];
        std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d+01:00",
                      static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                      static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                      static_cast<int>(clock.minutes().count()),
                      static_cast<int>(clock.seconds().count()));
        return std::string(text);
    }();
    // The same moment of commit 120's hour in this machine's local time,
    // without an offset, as a person would type it.
    const std::string local_time = [&] {
        const std::time_t when =
            std::chrono::system_clock::to_time_t(time(120) + std::chrono::minutes(20));
        char text[40];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&when));
        return std::string(text);
    }();
    const std::vector<Case> table = {
        {"a local time", RestoreChoice{local_time, std::nullopt, std::nullopt}, 120},
        {"the third version", RestoreChoice{std::nullopt, 3, std::nullopt}, kCommits - 2},
        {"one from before the rename", RestoreChoice{std::nullopt, kCommits - 100, std::nullopt},
         101},
        {"a time with an offset", RestoreChoice{iso_with_offset, std::nullopt, std::nullopt}, 200},
        // The newest commit is half an hour old: 5 hours ago is in the hour of
        // the fifth commit before it.
        {"git's relative words", RestoreChoice{"5 hours ago", std::nullopt, std::nullopt},
         kCommits - 5},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        auto restored = restore_version(repo(), "notes/b.md", c.choice, kLimit);
        ASSERT_TRUE(restored) << restored.error();
        EXPECT_EQ(restored->path, "notes/b.md");
        EXPECT_EQ(restored->version.commit, hash(c.commit));
        EXPECT_EQ(read_bytes(repo() / "notes" / "b.md"), note(c.commit));
    }
    auto beside =
        restore_version(repo(), "notes/b.md",
                        RestoreChoice{std::nullopt, kCommits, std::string("old/first.md")}, kLimit);
    ASSERT_TRUE(beside) << beside.error();
    EXPECT_EQ(read_bytes(repo() / "old" / "first.md"), note(1));
    EXPECT_EQ(git_stdout(repo(), {"rev-parse", "HEAD"}), head) << "nothing is committed";
    EXPECT_EQ(git_stdout(repo(), {"status", "--porcelain"}), "M notes/b.md\n?? old/");
}

TEST_F(FileHistory, ADeletedFileIsListedAndComesBack) {
    auto deleted = deleted_files(repo(), "1000 hours ago", kLimit);
    ASSERT_TRUE(deleted) << deleted.error();
    ASSERT_EQ(deleted->size(), 1u) << "a renamed file is no deleted one";
    const DeletedFile& gone = deleted->front();
    EXPECT_EQ(gone.path, "gone.txt");
    EXPECT_EQ(gone.commit, hash(kGoneDeleted));
    EXPECT_EQ(gone.time, time(kGoneDeleted));
    EXPECT_EQ(gone.machine, machine(kGoneDeleted));
    EXPECT_EQ(gone.last_version, hash(kGoneDeleted - 1));
    EXPECT_EQ(gone.size, std::string("gone v2\n").size());

    auto lately = deleted_files(repo(), "5 hours ago", kLimit);
    ASSERT_TRUE(lately) << lately.error();
    EXPECT_TRUE(lately->empty()) << "deleted 10 hours ago, before --since";

    auto versions = file_history(repo(), "gone.txt", kLimit);
    ASSERT_TRUE(versions) << versions.error();
    ASSERT_EQ(versions->size(), 3u);
    EXPECT_TRUE(versions->front().deleted);
    EXPECT_EQ(versions->front().size, std::nullopt);
    auto refused =
        restore_version(repo(), "gone.txt", RestoreChoice{std::nullopt, 1, std::nullopt}, kLimit);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("--version 2"), std::string::npos) << refused.error();

    auto last = restore_version(repo(), "gone.txt", RestoreChoice{}, kLimit);
    ASSERT_TRUE(last) << last.error();
    EXPECT_EQ(read_bytes(repo() / "gone.txt"), "gone v2\n");
    auto first =
        restore_version(repo(), "gone.txt", RestoreChoice{std::nullopt, 3, std::nullopt}, kLimit);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(read_bytes(repo() / "gone.txt"), "gone v1\n");
}

TEST_F(FileHistory, WhatCannotBeRestoredIsSaid) {
    struct Case {
        const char* name;
        std::string path;
        RestoreChoice choice;
        const char* words;
    };
    const std::vector<Case> table = {
        {"words git reads as no time", "notes/b.md", RestoreChoice{"the other day", {}, {}},
         "no time git understands"},
        {"before the first version", "notes/b.md", RestoreChoice{"2001-01-01", {}, {}},
         "no version as old as"},
        {"a version past the last", "notes/b.md", RestoreChoice{{}, kCommits + 1, {}},
         "3000 versions"},
        {"a file that never was", "never.md", RestoreChoice{}, "no history"},
        {"outside the working copy", "../elsewhere.md", RestoreChoice{}, "not in the working copy"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        auto refused = restore_version(repo(), c.path, c.choice, kLimit);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find(c.words), std::string::npos) << refused.error();
    }
    EXPECT_EQ(read_bytes(repo() / "notes" / "b.md"), note(kCommits));
}

}  // namespace
}  // namespace qel
