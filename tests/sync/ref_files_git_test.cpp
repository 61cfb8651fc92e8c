// The git directory, HEAD and refs as the pull reads them from disk,
// against what git itself answers for the same repositories: loose and
// packed refs, HEAD in each form git reads, a linked worktree, a separate
// git directory, a path below the top of a working copy.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qel_sync/sync/checked_out_branch.hpp>

#include "sync/commit_lookup.hpp"
#include "sync/git_dir.hpp"
#include "sync/ref_files.hpp"
#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/native_text.hpp"
#include "sync_fixtures/temp_dir.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;
using testing::commit_file;
using testing::git_ok;
using testing::git_stdout;
using testing::path_to_utf8;

class RefFilesGit : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::git_available()) {
            GTEST_SKIP() << "git cannot be run here";
        }
        testing::init_bare_remote(remote());
        testing::clone_repo(remote(), clone());
        branch_ = testing::current_branch(clone());
        commit_file(clone(), "a.txt", "a\n", "first");
        fs::create_directories(clone() / "sub" / "dir");
    }

    fs::path remote() const { return dir_.path() / "remote.git"; }
    fs::path clone() const { return dir_.path() / "clone"; }
    GitDirs dirs_of(const fs::path& worktree) const {
        const RepositoryPlace place = locate_repository(worktree);
        EXPECT_EQ(place.kind, RepositoryPlace::Kind::WorkingCopy);
        return place.dirs;
    }
    static std::optional<std::string> from_files(const GitDirs& dirs, const std::string& ref) {
        const RefValue value = read_ref_files(dirs, ref);
        EXPECT_NE(value.state, RefValue::State::Unknown) << ref;
        return value.state == RefValue::State::Found ? std::optional<std::string>(value.commit)
                                                     : std::nullopt;
    }

    testing::UniqueTempDir dir_{"qel-ref-files-"};
    std::string branch_;
};

TEST_F(RefFilesGit, GitDirectoriesAreWhereGitSaysTheyAre) {
    // The same directory: a file made through one path is seen through the
    // other. (Under Wine, git's answer names the directory through another
    // drive, which fs::equivalent does not take for the same file.)
    int probes = 0;
    const auto same_dir = [&](const fs::path& ours, const std::string& gits) {
        const std::string probe = "qel-probe-" + std::to_string(++probes);
        testing::write_bytes(ours / probe, "probe\n");
        EXPECT_TRUE(fs::exists(fs::path(testing::utf8_to_native(gits)) / probe)) << ours;
        fs::remove(ours / probe);
    };
    for (const fs::path& place : {clone(), clone() / "sub" / "dir"}) {
        const GitDirs dirs = dirs_of(place);
        same_dir(dirs.git_dir, git_stdout(place, {"rev-parse", "--absolute-git-dir"}));
        same_dir(dirs.common_dir,
                 git_stdout(place, {"rev-parse", "--path-format=absolute", "--git-common-dir"}));
    }
    const fs::path linked = dir_.path() / "linked";
    git_ok(clone(), {"worktree", "add", "-q", "-b", "side", path_to_utf8(linked)});
    const GitDirs dirs = dirs_of(linked);
    same_dir(dirs.git_dir, git_stdout(linked, {"rev-parse", "--absolute-git-dir"}));
    same_dir(dirs.common_dir,
             git_stdout(linked, {"rev-parse", "--path-format=absolute", "--git-common-dir"}));
    EXPECT_EQ(locate_repository(remote()).kind, RepositoryPlace::Kind::Bare);
    EXPECT_EQ(locate_repository(dir_.path() / "missing").kind, RepositoryPlace::Kind::Unknown);
}

TEST_F(RefFilesGit, LooseAndPackedRefsReadAsGitReadsThem) {
    const GitDirs dirs = dirs_of(clone());
    const std::string head_ref = "refs/heads/" + branch_;
    const auto gits = [&](const std::string& ref) {
        return git_stdout(clone(), {"rev-parse", "--verify", ref});
    };

    EXPECT_EQ(from_files(dirs, head_ref), gits(head_ref));
    git_ok(clone(), {"pack-refs", "--all", "--prune"});
    ASSERT_FALSE(fs::exists(clone() / ".git" / "refs" / "heads" / branch_));
    EXPECT_EQ(from_files(dirs, head_ref), gits(head_ref));
    // A loose ref written after the packing wins over the packed line.
    commit_file(clone(), "a.txt", "b\n", "second");
    EXPECT_EQ(from_files(dirs, head_ref), gits(head_ref));

    testing::write_bytes(clone() / "a.txt", "stashed\n");
    git_ok(clone(), {"stash"});
    EXPECT_EQ(from_files(dirs, "refs/stash"), gits("refs/stash"));
    EXPECT_EQ(from_files(dirs, "refs/remotes/origin/nothing"), std::nullopt);

    const HeadFile head = read_head_file(dirs);
    EXPECT_EQ(head.kind, HeadFile::Kind::Branch);
    EXPECT_EQ(head.value, git_stdout(clone(), {"symbolic-ref", "HEAD"}));
    git_ok(clone(), {"checkout", "-q", "--detach"});
    const HeadFile detached = read_head_file(dirs);
    EXPECT_EQ(detached.kind, HeadFile::Kind::Detached);
    EXPECT_EQ(detached.value, gits("HEAD"));
    EXPECT_EQ(commit_of(GitRunner(clone(), Duration::from_secs(30)), dirs, "HEAD"), gits("HEAD"));
}

// HEAD in the forms git reads, each against git's own answer: what the
// files say must be what git says, or the files must send the caller to git.
TEST_F(RefFilesGit, HeadAgreesWithGitInEveryFormGitReads) {
    const fs::path git_dir = clone() / ".git";
    const std::string branch_ref = "refs/heads/" + branch_;
    git_ok(clone(), {"branch", "other"});
    struct Case {
        const char* what;
        std::function<void()> make;
        bool read_from_files;  // the files give the answer, git need not be asked
    };
    std::vector<Case> cases = {
        {"white space after ref:",
         [&] { testing::write_bytes(git_dir / "HEAD", "ref: \t refs/heads/other \n"); }, true},
        {"no space after ref:",
         [&] { testing::write_bytes(git_dir / "HEAD", "ref:refs/heads/other\n"); }, true},
        {"a symbolic branch ref",
         [&] {
             // HEAD -> alias -> the branch: git resolves to the branch.
             git_ok(clone(), {"symbolic-ref", "refs/heads/alias", branch_ref});
             git_ok(clone(), {"symbolic-ref", "HEAD", "refs/heads/alias"});
         },
         true},
    };
#ifndef _WIN32
    // Not on Windows: making a symbolic link needs a privilege an ordinary
    // account lacks there, and git for Windows never writes HEAD as one.
    cases.push_back({"a symbolic link",
                     [&] {
                         fs::remove(git_dir / "HEAD");
                         fs::create_symlink(fs::path("refs") / "heads" / "other", git_dir / "HEAD");
                     },
                     false});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        git_ok(clone(), {"checkout", "-q", branch_});
        fs::remove(git_dir / "refs" / "heads" / "alias");
        c.make();
        const GitDirs dirs = dirs_of(clone());
        const std::string gits_branch =
            git_stdout(clone(), {"rev-parse", "--symbolic-full-name", "HEAD"});
        const HeadFile head = read_head_file(dirs);
        if (c.read_from_files) {
            EXPECT_EQ(head.kind, HeadFile::Kind::Branch);
        }
        if (head.kind != HeadFile::Kind::Unknown) {
            EXPECT_EQ(head.kind, HeadFile::Kind::Branch);
            EXPECT_EQ(head.value, gits_branch);
        }
        EXPECT_EQ(commit_of(GitRunner(clone(), Duration::from_secs(30)), dirs, "HEAD"),
                  git_stdout(clone(), {"rev-parse", "HEAD"}));
        fs::remove(git_dir / "HEAD");
        testing::write_bytes(git_dir / "HEAD", "ref: " + branch_ref + "\n");
    }
}

// The checked-out branch as callers choosing a branch get it: the branch's
// own name wherever git's short form is not (a tag of the same name makes
// git write "heads/<name>"), and Unknown, so that git is asked, wherever the
// files do not plainly name a branch.
TEST_F(RefFilesGit, CheckedOutBranchIsTheBranchGitHasCheckedOut) {
    const fs::path linked = dir_.path() / "linked";
    git_ok(clone(), {"worktree", "add", "-q", "-b", "side", path_to_utf8(linked)});
    git_ok(clone(), {"tag", branch_});
    testing::init_bare_remote(dir_.path() / "bare.git");
    struct Case {
        const char* what;
        fs::path place;
        std::function<void()> make;
        CheckedOutBranch::Kind kind;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"a branch that shares its name with a tag", clone(), [] {}, CheckedOutBranch::Kind::Branch,
         branch_},
        {"from a directory below the top", clone() / "sub" / "dir", [] {},
         CheckedOutBranch::Kind::Branch, branch_},
        {"a linked worktree's own HEAD", linked, [] {}, CheckedOutBranch::Kind::Branch, "side"},
        {"a branch with no commit yet", clone(),
         [&] {
             git_ok(clone(), {"checkout", "-q", "--orphan", "fresh/start"});
         },
         CheckedOutBranch::Kind::Branch, "fresh/start"},
        {"a detached HEAD", clone(),
         [&] {
             git_ok(clone(), {"checkout", "-q", "--detach"});
         },
         CheckedOutBranch::Kind::Detached, ""},
        {"HEAD naming a remote-tracking ref", clone(),
         [&] {
             git_ok(clone(), {"symbolic-ref", "HEAD", "refs/remotes/origin/x"});
         },
         CheckedOutBranch::Kind::Unknown, ""},
        {"a bare repository", dir_.path() / "bare.git", [] {}, CheckedOutBranch::Kind::Unknown, ""},
        {"no repository at all", dir_.path(), [] {}, CheckedOutBranch::Kind::Unknown, ""},
    };
    ASSERT_EQ(git_stdout(clone(), {"symbolic-ref", "--short", "HEAD"}), "heads/" + branch_)
        << "git no longer shortens an ambiguous branch name; the first case shows less";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        git_ok(clone(), {"checkout", "-q", "-f", branch_});
        c.make();
        const CheckedOutBranch head = read_checked_out_branch(c.place);
        EXPECT_EQ(head.kind, c.kind);
        EXPECT_EQ(head.name, c.name);
    }
}

// A linked worktree and a separate git directory: HEAD from the worktree's
// own directory, refs from the shared one, as git reads them.
TEST_F(RefFilesGit, LinkedWorktreeAndSeparateGitDirectoryAgreeWithGit) {
    const fs::path linked = dir_.path() / "linked";
    git_ok(clone(), {"worktree", "add", "-q", "-b", "side", path_to_utf8(linked)});
    commit_file(linked, "side.txt", "side\n", "on side");
    const fs::path separate = dir_.path() / "separate";
    const fs::path separate_git = dir_.path() / "separate-git";
    git_ok(dir_.path(), {"clone", "-q", "--separate-git-dir", path_to_utf8(separate_git),
                         path_to_utf8(remote()), path_to_utf8(separate)});
    git_ok(clone(), {"push", "-q", "origin", branch_});
    git_ok(separate, {"fetch", "-q", "origin"});
    git_ok(separate, {"checkout", "-q", "-B", branch_, "origin/" + branch_});
    git_ok(clone(), {"pack-refs", "--all", "--prune"});
    for (const fs::path& place : {linked, separate}) {
        SCOPED_TRACE(path_to_utf8(place));
        const GitDirs dirs = dirs_of(place);
        const HeadFile head = read_head_file(dirs);
        EXPECT_EQ(head.kind, HeadFile::Kind::Branch);
        EXPECT_EQ(head.value, git_stdout(place, {"rev-parse", "--symbolic-full-name", "HEAD"}));
        EXPECT_EQ(from_files(dirs, head.value), git_stdout(place, {"rev-parse", "HEAD"}));
        EXPECT_EQ(from_files(dirs, "refs/heads/" + branch_),
                  git_stdout(place, {"rev-parse", "refs/heads/" + branch_}));
    }
}

// packed-refs changed by git between two lookups (a pull's fetch may pack
// refs) is read again: the copy kept between lookups is never stale.
TEST_F(RefFilesGit, PackedRefsRewrittenBetweenLookupsIsReadAgain) {
    const GitDirs dirs = dirs_of(clone());
    const std::string ref = "refs/heads/" + branch_;
    git_ok(clone(), {"pack-refs", "--all", "--prune"});
    EXPECT_EQ(from_files(dirs, ref), git_stdout(clone(), {"rev-parse", ref}));
    for (int i = 0; i < 3; ++i) {
        commit_file(clone(), "a.txt", "change " + std::to_string(i) + "\n", "change");
        git_ok(clone(), {"pack-refs", "--all", "--prune"});
        ASSERT_FALSE(fs::exists(clone() / ".git" / "refs" / "heads" / branch_));
        EXPECT_EQ(from_files(dirs, ref), git_stdout(clone(), {"rev-parse", ref}));
    }
}

// A packed-refs rewritten with the same size within the file time's
// granularity (a second in the times the Windows runtime reports) is read
// again too. Here the new file is given the old one's time, as such a
// clock would give it.
TEST_F(RefFilesGit, PackedRefsRewrittenWithinTheTimesGranularityIsReadAgain) {
    const GitDirs dirs = dirs_of(clone());
    const std::string ref = "refs/heads/" + branch_;
    const fs::path packed = dirs.common_dir / "packed-refs";
    git_ok(clone(), {"pack-refs", "--all", "--prune"});
    fs::last_write_time(packed, fs::file_time_type::clock::now());
    const fs::file_time_type written = fs::last_write_time(packed);
    const std::uintmax_t size = fs::file_size(packed);
    EXPECT_EQ(from_files(dirs, ref), git_stdout(clone(), {"rev-parse", ref}));

    commit_file(clone(), "a.txt", "rewritten\n", "rewritten");
    git_ok(clone(), {"pack-refs", "--all", "--prune"});
    fs::last_write_time(packed, written);
    ASSERT_EQ(fs::file_size(packed), size);
    EXPECT_EQ(from_files(dirs, ref), git_stdout(clone(), {"rev-parse", ref}));
}

// A repository whose configuration declares its ref store
// (extensions.refStorage, as a reftable repository's does) is asked of git.
// Hand-made: the git here may predate reftable.
TEST(RefFiles, DeclaredRefStorageSendsTheCallerToGit) {
    testing::UniqueTempDir dir{"qel-ref-files-"};
    const GitDirs dirs{dir.path(), dir.path()};
    fs::create_directories(dir.path() / "refs" / "heads");
    const std::string id(40, 'a');
    testing::write_bytes(dir.path() / "refs" / "heads" / "main", id + "\n");
    testing::write_bytes(dir.path() / "HEAD", "ref: refs/heads/main\n");
    testing::write_bytes(dir.path() / "config", "[core]\n\trepositoryformatversion = 1\n");
    EXPECT_EQ(read_ref_files(dirs, "refs/heads/main").commit, id);
    EXPECT_EQ(read_head_file(dirs).kind, HeadFile::Kind::Branch);
    testing::write_bytes(dir.path() / "config",
                         "[core]\n\trepositoryformatversion = 1\n[extensions]\n\trefStorage = "
                         "reftable\n");
    EXPECT_EQ(read_ref_files(dirs, "refs/heads/main").state, RefValue::State::Unknown);
    EXPECT_EQ(read_head_file(dirs).kind, HeadFile::Kind::Unknown);
}

// Names that are not plain paths inside refs/ are never looked up on disk.
TEST(RefFiles, OddNamesAndFilesAreUnknown) {
    testing::UniqueTempDir dir{"qel-ref-files-"};
    const GitDirs dirs{dir.path(), dir.path()};
    fs::create_directories(dir.path() / "refs" / "heads");
    testing::write_bytes(dir.path() / "refs" / "heads" / "two-lines", "a\nb\n");
    testing::write_bytes(dir.path() / "refs" / "heads" / "short", "0123\n");
    for (const char* name : {"refs/heads/../../HEAD", "refs/heads//x", "refs/tags/v1", "HEAD",
                             "refs/heads/two-lines", "refs/heads/short", "refs/heads/a\\b"}) {
        EXPECT_EQ(read_ref_files(dirs, name).state, RefValue::State::Unknown) << name;
    }
    EXPECT_EQ(read_ref_files(dirs, "refs/heads/none").state, RefValue::State::Absent);
    fs::create_directories(dir.path() / "reftable");
    EXPECT_EQ(read_ref_files(dirs, "refs/heads/none").state, RefValue::State::Unknown);
}

}  // namespace
}  // namespace qel
