// pull_branch on clones of a remote with a history of a few hundred commits
// and several branches: what it must refuse or leave alone, with the
// repository and the settings exactly as they were, and the ordinary pulls
// next to those.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include <qel_sync/sync/pull.hpp>
#include <qel_sync/tamber/settings_store.hpp>

#include "pull_result.hpp"
#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/fixture_test.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/native_text.hpp"
#include "sync_fixtures/quoted_form.hpp"
#include "sync_fixtures/temp_dir.hpp"
#include "sync_fixtures/temporary_home.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;
using testing::git_ok;
using testing::git_output;
using testing::git_stdout;
using testing::nonzero_stderr;
using testing::read_bytes;
using testing::write_bytes;

constexpr int kMainCommits = 300;

// A fast-import stream: main with kMainCommits commits over a handful of
// files, the last of which deletes "doomed.txt"; "release", "tag" and
// "side" fork from it at different points and go their own way.
std::string history_stream() {
    std::string stream;
    int mark = 0;
    long long when = 1700000000;
    const auto blob = [](const std::string& content) {
        return "data " + std::to_string(content.size()) + "\n" + content + "\n";
    };
    const auto commit = [&](const std::string& branch, const std::string& message,
                            const std::string& changes, int from) {
        ++mark;
        stream += "commit refs/heads/" + branch + "\nmark :" + std::to_string(mark) + "\n";
        stream +=
            "committer qel-test <qel-test@example.invalid> " + std::to_string(when++) + " +0000\n";
        stream += blob(message);
        if (from != 0) {
            stream += "from :" + std::to_string(from) + "\n";
        }
        stream += changes + "\n";
        return mark;
    };
    const auto modify = [&](const std::string& file, const std::string& content) {
        return "M 100644 inline " + file + "\n" + blob(content);
    };

    std::vector<int> main_marks;
    main_marks.push_back(commit("main", "start", modify("doomed.txt", "doomed\n"), 0));
    for (int i = 1; i < kMainCommits - 1; ++i) {
        const std::string file = "file" + std::to_string(i % 7) + ".txt";
        main_marks.push_back(commit("main", "main " + std::to_string(i),
                                    modify(file, "main " + std::to_string(i) + "\n"), 0));
    }
    main_marks.push_back(commit("main", "drop doomed.txt", "D doomed.txt\n", 0));

    const auto fork = [&](const std::string& branch, int at, int count) {
        int from = main_marks[static_cast<std::size_t>(at)];
        for (int i = 0; i < count; ++i) {
            from = commit(branch, branch + " " + std::to_string(i),
                          modify(branch + ".txt", branch + " " + std::to_string(i) + "\n"),
                          i == 0 ? from : 0);
        }
    };
    fork("release", 200, 20);
    fork("tag", 250, 10);
    fork("side", 280, 10);
    return stream;
}

// The remote, built once for the whole suite.
class History {
  public:
    History() {
        testing::init_bare_remote(remote());
        // The fixtures give git no standard input; a shell alias gives
        // fast-import its stream in one process instead of one per commit.
        // A bare repository's shell alias runs in the repository itself, so
        // the stream is named relative to it: a path inside an option would
        // not be translated where git runs on the other side of a relay.
        write_bytes(remote() / "history.fi", history_stream());
        git_ok(remote(), {"-c", "alias.import-history=!git fast-import --quiet <history.fi",
                          "import-history"});
        git_ok(remote(), {"symbolic-ref", "HEAD", "refs/heads/main"});
    }

    fs::path remote() const { return dir_.path() / "remote.git"; }
    std::string tip(const std::string& branch) const {
        return git_stdout(remote(), {"rev-parse", "refs/heads/" + branch});
    }

  private:
    testing::UniqueTempDir dir_{"qel-history-"};
};

// What a pull must not change when it refuses: where HEAD is and what is
// checked out (with the working copy's state), every ref, the stash list,
// and the settings file byte for byte.
struct Snapshot {
    std::string status;
    std::string refs;
    std::string stash;
    std::optional<std::string> settings;
    bool operator==(const Snapshot&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Snapshot& s) {
    return out << "status:\n"
               << s.status << "\nrefs:\n"
               << s.refs << "\nstash:\n"
               << s.stash << "\nsettings: " << s.settings.value_or("(none)");
}

class PullBranchHistory : public ::testing::Test {
  protected:
    static void TearDownTestSuite() { history_.reset(); }

    // Built by the first test that needs it rather than in SetUpTestSuite:
    // GoogleTest reports the tests of a suite whose set-up failed as
    // skipped, which would hide a broken fixture.
    void SetUp() override {
        if (!testing::git_available()) {
            GTEST_SKIP() << "git cannot be run here (not on PATH)";
        }
        if (history_ == nullptr) {
            testing::run_fixture_test([] { history_ = std::make_unique<History>(); });
        }
        ASSERT_NE(history_, nullptr) << "the shared history could not be built";
    }

    // A fresh clone, on main and up to date, with local changes to a
    // tracked file and an untracked file that any stash would take away.
    fs::path fresh_clone(const std::string& name) {
        const fs::path clone = dir_.path() / name;
        testing::clone_repo(history_->remote(), clone);
        return clone;
    }
    static void make_dirty(const fs::path& dir) {
        write_bytes(dir / "file1.txt", "edited locally\n");
        write_bytes(dir / "notes.txt", "untracked notes\n");
    }

    Snapshot snapshot(const fs::path& dir) const {
        return Snapshot{
            git_stdout(dir, {"status", "--porcelain=v2", "--branch", "--untracked-files=all"}),
            git_stdout(dir, {"for-each-ref", "--format=%(objectname) %(refname)"}),
            git_stdout(dir, {"stash", "list"}), testing::try_read_bytes(home_.settings_file())};
    }

    testing::TemporaryHome home_;
    testing::UniqueTempDir dir_{"qel-pull-history-"};
    static std::unique_ptr<History> history_;
};

std::unique_ptr<History> PullBranchHistory::history_;

// Each case works on its own clone. `arrange` sets it up and says what to
// pull where; `spoil` (after the snapshot) and `mend` (before the second
// one) change what only recovery reads, so that the rest can be compared.
struct RefusalCase {
    std::string name;
    std::function<void(const fs::path& clone)> arrange;
    std::string branch;
    std::function<fs::path(const fs::path& clone)> target;
    std::function<void(const fs::path& target)> spoil;
    std::function<void(const fs::path& target)> mend;
    // Exact message, or empty for "git's own error, not ours".
    std::string expected;
};

fs::path linked_of(const fs::path& clone) {
    return clone.parent_path() / (clone.filename().native() + fs::path("-linked").native());
}

std::string git_dir_of(const fs::path& dir) {
    return git_stdout(dir, {"rev-parse", "--absolute-git-dir"});
}

void add_linked_side(const fs::path& clone) {
    git_ok(clone, {"worktree", "add", "-q", "-b", "side", testing::path_to_utf8(linked_of(clone)),
                   "origin/side"});
}

TEST_F(PullBranchHistory, RefusedPullsChangeNothing) {
    testing::run_fixture_test([&] {
        const auto itself = [](const fs::path& clone) { return clone; };
        const std::string nul(1, '\0');
        const std::vector<RefusalCase> cases = {
            {"another branch checked out", [](const fs::path&) {}, "release", itself, nullptr,
             nullptr,
             "fatal: refusing to pull 'release': the working copy has 'main' checked out\n"},
            {"detached HEAD",
             [](const fs::path& clone) {
                 git_ok(clone, {"checkout", "-q", "--detach", "HEAD~3"});
             },
             "main", itself, nullptr, nullptr,
             "fatal: refusing to pull 'main': the working copy has a detached HEAD\n"},
            {"empty path", [](const fs::path&) {}, "main",
             [](const fs::path&) { return fs::path(); }, nullptr, nullptr,
             "fatal: no working copy path given\n"},
            {"leading +",
             [](const fs::path& clone) {
                 git_ok(clone, {"checkout", "-q", "-b", "+main"});
             },
             "+main", itself, nullptr, nullptr, "fatal: '+main' is not a valid branch name\n"},
            // git itself reads the line only up to the NUL, so the linked
            // worktree still works and the pull is refused for its branch;
            // recovery must not have "found" a rebase on the way.
            {"NUL in the gitdir line", add_linked_side, "main", linked_of,
             [nul](const fs::path& linked) {
                 write_bytes(linked / ".git", "gitdir: " + git_dir_of(linked) + nul + "/x\n");
             },
             [](const fs::path& linked) {
                 const std::string content = read_bytes(linked / ".git");
                 write_bytes(linked / ".git", content.substr(0, content.find('\0')) + "\n");
             },
             "fatal: refusing to pull 'main': the working copy has 'side' checked out\n"},
            // git will not read the file at all; a rebase state behind it
            // must stay unseen by recovery too.
            {"2 MiB .git file", add_linked_side, "side", linked_of,
             [](const fs::path& linked) {
                 const std::string git_dir = git_dir_of(linked);
                 fs::create_directories(fs::path(git_dir) / "rebase-merge");
                 std::string content = "gitdir: " + git_dir + "\n";
                 content.resize(std::size_t{2} << 20, '\n');
                 write_bytes(linked / ".git", content);
             },
             [](const fs::path& linked) {
                 const std::string content = read_bytes(linked / ".git");
                 const std::string line = content.substr(0, content.find('\n') + 1);
                 write_bytes(linked / ".git", line);
                 fs::remove(fs::path(line.substr(8, line.size() - 9)) / "rebase-merge");
             },
             ""},
        };
        for (const RefusalCase& c : cases) {
            SCOPED_TRACE(c.name);
            const fs::path clone = fresh_clone("clone-" + std::to_string(&c - cases.data()));
            c.arrange(clone);
            const fs::path target = c.target(clone);
            const fs::path looked_at = target.empty() ? clone : target;
            make_dirty(looked_at);
            const Snapshot before = snapshot(looked_at);
            if (c.spoil) {
                c.spoil(target);
            }
            const PullResult result = pull_branch(c.branch, target);
            if (c.mend) {
                c.mend(target);
            }
            const std::string message = nonzero_stderr(result);
            if (c.expected.empty()) {
                EXPECT_FALSE(message.empty());
                EXPECT_FALSE(message.starts_with("fatal: refusing")) << message;
            } else {
                EXPECT_EQ(message, c.expected);
            }
            EXPECT_EQ(snapshot(looked_at), before);
            EXPECT_FALSE(home_.has_settings_file());
        }
    });
}

// "tag" is fetch's keyword for a tag's name; as a branch it is pulled like
// any other, the remote-tracking branch included.
TEST_F(PullBranchHistory, BranchNamedTagIsPulled) {
    testing::run_fixture_test([&] {
        const fs::path clone = fresh_clone("clone");
        git_ok(clone, {"checkout", "-q", "-b", "tag", "origin/tag~2"});
        git_ok(clone, {"update-ref", "refs/remotes/origin/tag", "origin/tag~1"});
        const std::string main_before = git_stdout(clone, {"rev-parse", "refs/heads/main"});

        const PullResult result = pull_branch("tag", clone);
        ASSERT_TRUE(result) << to_string(result.error());
        EXPECT_EQ(git_stdout(clone, {"rev-parse", "HEAD"}), history_->tip("tag"));
        EXPECT_EQ(git_stdout(clone, {"rev-parse", "refs/remotes/origin/tag"}),
                  history_->tip("tag"));
        EXPECT_EQ(git_stdout(clone, {"symbolic-ref", "HEAD"}), "refs/heads/tag");
        EXPECT_EQ(git_stdout(clone, {"rev-parse", "refs/heads/main"}), main_before);
        EXPECT_FALSE(load_sync_settings().last_failure_reason.has_value());
    });
}

TEST_F(PullBranchHistory, DirtyWorktreeIsStashedAndBroughtUpToDate) {
    testing::run_fixture_test([&] {
        const fs::path clone = fresh_clone("clone");
        git_ok(clone, {"reset", "-q", "--hard", "HEAD~20"});
        git_ok(clone, {"update-ref", "refs/remotes/origin/main", "HEAD"});
        make_dirty(clone);

        const PullResult result = pull_branch("main", clone);
        ASSERT_TRUE(result) << to_string(result.error());
        EXPECT_EQ(git_stdout(clone, {"rev-parse", "HEAD"}), history_->tip("main"));
        EXPECT_EQ(git_stdout(clone, {"symbolic-ref", "HEAD"}), "refs/heads/main");
        EXPECT_EQ(git_stdout(clone, {"status", "--porcelain", "--untracked-files=all"}), "");
        EXPECT_EQ(git_output(clone, {"show", "stash@{0}:file1.txt"}).out, "edited locally\n");
        EXPECT_EQ(git_output(clone, {"show", "stash@{0}^3:notes.txt"}).out, "untracked notes\n");
        const SyncSettings s = load_sync_settings();
        EXPECT_EQ(s.consecutive_failures, 0u);
        EXPECT_FALSE(s.last_failure_reason.has_value());
    });
}

// The half-finished rebase leaves HEAD detached; the next pull must abort
// it before asking which branch is checked out, and so meet the same
// conflict again instead of refusing.
TEST_F(PullBranchHistory, ConflictIsRecordedAndAbortedBeforeTheHeadCheck) {
    testing::run_fixture_test([&] {
        const fs::path clone = fresh_clone("clone");
        git_ok(clone, {"reset", "-q", "--hard", "HEAD~1"});
        testing::commit_file(clone, "doomed.txt", "changed locally\n", "keep doomed.txt");

        const std::string first = nonzero_stderr(pull_branch("main", clone));
        EXPECT_TRUE(fs::exists(clone / ".git" / "rebase-merge"));
        EXPECT_EQ(git_output(clone, {"symbolic-ref", "-q", "HEAD"}).exit_code, 1u);
        EXPECT_EQ(load_sync_settings().consecutive_failures, 1u);

        const std::string second = nonzero_stderr(pull_branch("main", clone));
        EXPECT_EQ(second, first);
        const SyncSettings s = load_sync_settings();
        EXPECT_EQ(s.recovered_aborts, 1u);
        EXPECT_EQ(s.consecutive_failures, 2u);
    });
}

TEST_F(PullBranchHistory, LinkedWorktreeIsPulledOnItsOwnBranch) {
    testing::run_fixture_test([&] {
        const fs::path clone = fresh_clone("clone");
        const fs::path linked = linked_of(clone);
        git_ok(clone, {"worktree", "add", "-q", "-b", "side", testing::path_to_utf8(linked),
                       "origin/side~3"});
        make_dirty(linked);
        const std::string main_before = git_stdout(clone, {"rev-parse", "refs/heads/main"});

        const PullResult result = pull_branch("side", linked);
        ASSERT_TRUE(result) << to_string(result.error());
        EXPECT_EQ(git_stdout(linked, {"rev-parse", "HEAD"}), history_->tip("side"));
        EXPECT_EQ(git_stdout(linked, {"symbolic-ref", "HEAD"}), "refs/heads/side");
        EXPECT_EQ(git_stdout(clone, {"rev-parse", "refs/heads/main"}), main_before);
        EXPECT_EQ(git_output(linked, {"show", "stash@{0}^3:notes.txt"}).out, "untracked notes\n");

        // The main working copy, on main, is not the place to pull side.
        EXPECT_EQ(nonzero_stderr(pull_branch("side", clone)),
                  "fatal: refusing to pull 'side': the working copy has 'main' checked out\n");
    });
}

}  // namespace
}  // namespace qel
