// Which file events start a sync, on a real repository: a note does, a path
// git ignores does not, and neither does an untracked editor or system file
// (vim's swap file as you type, emacs's lock, Explorer's Thumbs.db) unless
// it is tracked or qel-sync.syncEditorFiles says such files sync. And after
// a sync, an editor file left in place is no change still to sync.
//
// Runs on Windows under Wine too, with git through the stand-in.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "watch/file_event_filter.hpp"
#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/temp_dir.hpp"

namespace qel::cli {
namespace {

namespace fs = std::filesystem;
constexpr Duration kLimit = Duration::from_secs(30);
using qel::testing::git_ok;
using qel::testing::read_bytes;
using qel::testing::write_bytes;

class FileEventFilter : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!qel::testing::git_available()) {
            GTEST_SKIP() << "git cannot be run here";
        }
        git_ok(repo(), {"init", "-q"});
        git_ok(repo(), {"config", "user.name", "qel-test"});
        git_ok(repo(), {"config", "user.email", "qel-test@example.invalid"});
        write_bytes(repo() / ".gitignore", "*.log\n");
        write_bytes(repo() / "settings.ini~", "kept on purpose\n");
        git_ok(repo(), {"add", ".gitignore", "settings.ini~"});
        git_ok(repo(), {"commit", "-q", "-m", "start"});
    }
    fs::path repo() const { return dir_.path(); }
    bool starts_sync(const std::vector<std::string>& paths) const {
        return names_a_path_to_sync(repo(), paths, kLimit);
    }

    qel::testing::UniqueTempDir dir_{"qel-filter-"};
};

TEST_F(FileEventFilter, EditorFilesStartNoSyncUnlessTrackedOrTheSettingSaysSo) {
    struct Case {
        std::vector<std::string> paths;
        bool starts;
    };
    for (const Case& c : {
             Case{{"notes.md"}, true},
             Case{{"debug.log"}, false},
             Case{{".notes.md.swp"}, false},
             // vim's probe "4913" is a plain name, as a note of that name would be.
             Case{{".notes.md.swp", "4913"}, true},
             Case{{".notes.md.swp", "notes.md~", "#notes.md#", ".#notes.md", "debug.log"}, false},
             Case{{"sub/~$report.docx", "Thumbs.db", "desktop.ini", ".DS_Store"}, false},
             Case{{".notes.md.swp", "notes.md"}, true},
             // Tracked: someone committed it on purpose.
             Case{{"settings.ini~"}, true},
             Case{{}, false},
         }) {
        std::string shown;
        for (const std::string& path : c.paths) {
            shown += path + " ";
        }
        EXPECT_EQ(starts_sync(c.paths), c.starts) << shown;
    }
    git_ok(repo(), {"config", "qel-sync.syncEditorFiles", "true"});
    EXPECT_TRUE(starts_sync({".notes.md.swp"}));
    EXPECT_TRUE(starts_sync({"Thumbs.db"}));
    // An ignored one stays ignored.
    write_bytes(repo() / ".gitignore", "*.log\n*.db\n");
    EXPECT_FALSE(starts_sync({"Thumbs.db"}));
}

TEST_F(FileEventFilter, AnEditorFileLeftInPlaceIsNoChangeStillToSync) {
    EXPECT_FALSE(working_copy_changed(repo(), kLimit));
    write_bytes(repo() / ".notes.md.swp", "b0VIM\n");
    write_bytes(repo() / "Thumbs.db", "cache\n");
    EXPECT_FALSE(working_copy_changed(repo(), kLimit));
    git_ok(repo(), {"config", "qel-sync.syncEditorFiles", "true"});
    EXPECT_TRUE(working_copy_changed(repo(), kLimit));
    git_ok(repo(), {"config", "--unset", "qel-sync.syncEditorFiles"});
    write_bytes(repo() / "settings.ini~", "edited\n");
    EXPECT_TRUE(working_copy_changed(repo(), kLimit));
    git_ok(repo(), {"checkout", "--", "settings.ini~"});
    EXPECT_FALSE(working_copy_changed(repo(), kLimit));
    write_bytes(repo() / "notes.md", "a note\n");
    EXPECT_TRUE(working_copy_changed(repo(), kLimit));
}

// The watch only looks: a person's own git at that moment must not find
// the index locked ("index.lock: File exists"), so the look never writes
// the index back, even when its cached file times are out of date.
TEST_F(FileEventFilter, LookingForChangesLeavesTheIndexAsItWas) {
    const fs::path index = repo() / ".git" / "index";
    const auto before = read_bytes(index);
    // Same content, another time: a refresh would rewrite the index.
    fs::last_write_time(repo() / "settings.ini~",
                        fs::last_write_time(repo() / "settings.ini~") + std::chrono::hours(1));
    EXPECT_FALSE(working_copy_changed(repo(), kLimit));
    EXPECT_EQ(read_bytes(index), before);
}

}  // namespace
}  // namespace qel::cli
