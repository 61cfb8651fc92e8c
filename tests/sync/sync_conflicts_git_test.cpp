// sync_branch on real repositories where both sides changed the same paths:
// whatever either machine wrote stays in the files (the path keeps origin's
// side, a conflict copy beside it this machine's), for every kind of
// conflict git knows; git's union driver is honoured; no conflict marker is
// ever committed; and the clones end at one commit with nothing left to
// settle.

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qel_sync/sync/sync_branch.hpp>
#include <qel_sync/tamber/settings_store.hpp>

#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_git_repos.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;
using testing::git_ok;
using testing::git_output;
using testing::git_stdout;
using testing::write_bytes;

using SyncConflicts = testing::SyncBranchGit;

struct Blob {
    std::string mode;
    std::string content;
    bool operator==(const Blob&) const = default;
    friend void PrintTo(const Blob& blob, std::ostream* out) {
        *out << blob.mode << " " << ::testing::PrintToString(blob.content);
    }
};

// Every blob of `commit`'s tree by path, read from git (so that symbolic
// links and modes are what was committed, whatever the file system shows).
std::map<std::string, Blob> tree_of(const fs::path& repo, const std::string& commit) {
    std::map<std::string, Blob> tree;
    const std::string listing = git_output(repo, {"ls-tree", "-r", "-z", commit}).out;
    std::size_t at = 0;
    while (at < listing.size()) {
        const std::size_t end = listing.find('\0', at);
        const std::string record = listing.substr(at, end - at);
        at = end == std::string::npos ? listing.size() : end + 1;
        const std::size_t tab = record.find('\t');
        const std::string mode = record.substr(0, record.find(' '));
        const std::string oid =
            record.substr(record.rfind(' ', tab) + 1, tab - record.rfind(' ', tab) - 1);
        tree[record.substr(tab + 1)] = Blob{mode, git_output(repo, {"cat-file", "blob", oid}).out};
    }
    return tree;
}

// One case's folder in a clone: every case of the table lives in a folder
// of its own, so that one sync settles all of them at once.
struct CaseDir {
    fs::path clone;
    std::string dir;
    std::string path(const std::string& relative) const { return dir + "/" + relative; }
};

// Commits `path` as a blob of `mode` through git's plumbing, then has git
// write it to the working copy: a symbolic link is then made by git on
// every platform the test runs on.
void put(const CaseDir& at, const std::string& relative, const std::string& content,
         const std::string& mode = "100644") {
    const fs::path scratch = at.clone.parent_path() / (at.clone.filename().string() + ".blob");
    write_bytes(scratch, content);
    const std::string oid = git_stdout(at.clone, {"hash-object", "-w", scratch.string()});
    const std::string path = at.path(relative);
    git_ok(at.clone, {"update-index", "--add", "--cacheinfo", mode + "," + oid + "," + path});
    git_ok(at.clone, {"checkout", "-q", "--", path});
}

void drop(const CaseDir& at, const std::string& relative) {
    git_ok(at.clone, {"rm", "-q", "-r", "--", at.path(relative)});
}

void commit(const fs::path& clone, const std::string& message) {
    git_ok(clone, {"commit", "-q", "--allow-empty", "-m", message});
}

// No commit origin holds has a blob with a conflict marker in it.
void expect_no_markers(const fs::path& origin) {
    const std::string commits = git_stdout(origin, {"rev-list", "--all"});
    std::size_t at = 0;
    while (at < commits.size()) {
        const std::size_t end = commits.find('\n', at);
        const std::string commit = commits.substr(at, end - at);
        at = end == std::string::npos ? commits.size() : end + 1;
        EXPECT_NE(git_output(origin, {"grep", "-q", "-a", "-e", "<<<<<<<", commit}).exit_code, 0u)
            << "a conflict marker in " << commit;
    }
}

struct Case {
    std::string name;
    std::function<void(const CaseDir&)> base;     // committed and pushed by the desktop
    std::function<void(const CaseDir&)> desktop;  // synced first
    std::function<void(const CaseDir&)> laptop;   // synced second: it settles
    // What the case's folder must hold afterwards (path: mode and content),
    // and the conflicts the laptop's sync reports, by path, with whether a
    // copy was made: the copy must then hold the laptop's side, given here.
    std::map<std::string, Blob> expected_paths;
    std::map<std::string, std::optional<Blob>> conflicts;
    // The kind each conflict is reported as, by path, where the case says.
    std::map<std::string, SyncConflict::Kind> kinds = {};
    // Paths that must be gone from the case's folder.
    std::vector<std::string> absent = {};
};

std::vector<Case> cases() {
    const auto nothing = [](const CaseDir&) {};
    return {
        {"two appends at the end of one file",
         [](const CaseDir& c) { put(c, "journal.md", "day 1\n"); },
         [](const CaseDir& c) { put(c, "journal.md", "day 1\nfrom the desktop\n"); },
         [](const CaseDir& c) { put(c, "journal.md", "day 1\nfrom the laptop\n"); },
         {{"journal.md", {"100644", "day 1\nfrom the desktop\nfrom the laptop\n"}}},
         {}},
        {"the README's journal",
         [](const CaseDir& c) { put(c, "journal.md", "## Monday\n- call the bank\n"); },
         [](const CaseDir& c) { put(c, "journal.md", "## Monday\n- call the bank\n- desktop's line\n"); },
         [](const CaseDir& c) { put(c, "journal.md", "## Monday\n- call the bank\n- laptop's line\n"); },
         {{"journal.md",
           {"100644", "## Monday\n- call the bank\n- desktop's line\n- laptop's line\n"}}},
         {}},
        {"two entries under one heading, and an edit elsewhere",
         [](const CaseDir& c) { put(c, "todo.md", "# Home\n- paint\n# Work\n- report\n"); },
         [](const CaseDir& c) {
             put(c, "todo.md", "# Home\n- paint\n- desktop's\n# Work\n- report, done\n");
         },
         [](const CaseDir& c) { put(c, "todo.md", "# Home\n- paint\n- laptop's\n# Work\n- report\n"); },
         {{"todo.md",
           {"100644", "# Home\n- paint\n- desktop's\n- laptop's\n# Work\n- report, done\n"}}},
         {}},
        {"appends to a note without a final newline",
         [](const CaseDir& c) { put(c, "note.txt", "first line"); },
         [](const CaseDir& c) { put(c, "note.txt", "first line\nfrom the desktop\n"); },
         [](const CaseDir& c) { put(c, "note.txt", "first line\nfrom the laptop\n"); },
         {{"note.txt", {"100644", "first line\nfrom the desktop\nfrom the laptop\n"}}},
         {}},
        {"an executable script that both sides appended to",
         [](const CaseDir& c) { put(c, "tasks.sh", "echo one\n", "100755"); },
         [](const CaseDir& c) { put(c, "tasks.sh", "echo one\necho desktop\n", "100755"); },
         [](const CaseDir& c) { put(c, "tasks.sh", "echo one\necho laptop\n", "100755"); },
         {{"tasks.sh", {"100755", "echo one\necho desktop\necho laptop\n"}}},
         {}},
        {"a line edited here where origin added one",
         [](const CaseDir& c) { put(c, "list.md", "a\nb\n"); },
         [](const CaseDir& c) { put(c, "list.md", "a\nb\nfrom the desktop\n"); },
         [](const CaseDir& c) { put(c, "list.md", "a\nb, edited on the laptop\n"); },
         {{"list.md", {"100644", "a\nb\nfrom the desktop\n"}}},
         {{"list.md", Blob{"100644", "a\nb, edited on the laptop\n"}}}},
        {"merge=binary on origin's side alone keeps the copy",
         [](const CaseDir& c) { put(c, "log.md", "day 1\n"); },
         [](const CaseDir& c) {
             put(c, ".gitattributes", "log.md merge=binary\n");
             put(c, "log.md", "day 1\nfrom the desktop\n");
         },
         [](const CaseDir& c) { put(c, "log.md", "day 1\nfrom the laptop\n"); },
         {{"log.md", {"100644", "day 1\nfrom the desktop\n"}}},
         {{"log.md", Blob{"100644", "day 1\nfrom the laptop\n"}}}},
        {"merge=binary on both sides keeps the copy",
         [](const CaseDir& c) {
             put(c, ".gitattributes", "*.csv merge=binary\n");
             put(c, "data.csv", "a,b\n");
         },
         [](const CaseDir& c) { put(c, "data.csv", "a,b\n1,desktop\n"); },
         [](const CaseDir& c) { put(c, "data.csv", "a,b\n2,laptop\n"); },
         {{"data.csv", {"100644", "a,b\n1,desktop\n"}}},
         {{"data.csv", Blob{"100644", "a,b\n2,laptop\n"}}}},
        {"merge=union on origin's side alone",
         [](const CaseDir& c) { put(c, "ideas.md", "one\ntwo\n"); },
         [](const CaseDir& c) {
             put(c, ".gitattributes", "ideas.md merge=union\n");
             put(c, "ideas.md", "one\ntwo, from the desktop\n");
         },
         [](const CaseDir& c) { put(c, "ideas.md", "one\ntwo, from the laptop\n"); },
         {{"ideas.md", {"100644", "one\ntwo, from the laptop\ntwo, from the desktop\n"}}},
         {}},
        {"binary file",
         [](const CaseDir& c) { put(c, "photo.bin", std::string("\0\1base", 6)); },
         [](const CaseDir& c) { put(c, "photo.bin", std::string("\0\1desktop", 9)); },
         [](const CaseDir& c) { put(c, "photo.bin", std::string("\0\1laptop", 8)); },
         {{"photo.bin", {"100644", std::string("\0\1desktop", 9)}}},
         {{"photo.bin", Blob{"100644", std::string("\0\1laptop", 8)}}}},
        {"symbolic link target",
         [](const CaseDir& c) { put(c, "current", "target-base", "120000"); },
         [](const CaseDir& c) { put(c, "current", "target-desktop", "120000"); },
         [](const CaseDir& c) { put(c, "current", "target-laptop", "120000"); },
         {{"current", {"120000", "target-desktop"}}},
         {{"current", Blob{"120000", "target-laptop"}}}},
        {"executable script",
         [](const CaseDir& c) { put(c, "run.sh", "echo base\n", "100755"); },
         [](const CaseDir& c) { put(c, "run.sh", "echo desktop\n", "100755"); },
         [](const CaseDir& c) { put(c, "run.sh", "echo laptop\n", "100755"); },
         {{"run.sh", {"100755", "echo desktop\n"}}},
         {{"run.sh", Blob{"100755", "echo laptop\n"}}},
         {{"run.sh", SyncConflict::Kind::EditedOnBothSides}}},
        {"added on both sides",
         nothing,
         [](const CaseDir& c) { put(c, "docs/new.txt", "desktop's new file\n"); },
         [](const CaseDir& c) { put(c, "docs/new.txt", "laptop's new file\n"); },
         {{"docs/new.txt", {"100644", "desktop's new file\n"}}},
         {{"docs/new.txt", Blob{"100644", "laptop's new file\n"}}},
         {{"docs/new.txt", SyncConflict::Kind::AddedOnBothSides}}},
        {"changed here, deleted on origin",
         [](const CaseDir& c) { put(c, "notes.md", "notes\n"); },
         [](const CaseDir& c) { drop(c, "notes.md"); },
         [](const CaseDir& c) { put(c, "notes.md", "notes, edited on the laptop\n"); },
         {{"notes.md", {"100644", "notes, edited on the laptop\n"}}},
         {{"notes.md", std::nullopt}},
         {{"notes.md", SyncConflict::Kind::ChangedHereDeletedThere}}},
        {"deleted here, changed on origin",
         [](const CaseDir& c) { put(c, "notes.md", "notes\n"); },
         [](const CaseDir& c) { put(c, "notes.md", "notes, edited on the desktop\n"); },
         [](const CaseDir& c) { drop(c, "notes.md"); },
         {{"notes.md", {"100644", "notes, edited on the desktop\n"}}},
         {{"notes.md", std::nullopt}},
         {{"notes.md", SyncConflict::Kind::DeletedHereChangedThere}}},
        {"file here, directory on origin",
         [](const CaseDir& c) { put(c, "plan", "plan\n"); },
         [](const CaseDir& c) {
             drop(c, "plan");
             put(c, "plan/step1.md", "step 1 from the desktop\n");
         },
         [](const CaseDir& c) { put(c, "plan", "plan, edited on the laptop\n"); },
         {{"plan/step1.md", {"100644", "step 1 from the desktop\n"}}},
         {{"plan", Blob{"100644", "plan, edited on the laptop\n"}}},
         {{"plan", SyncConflict::Kind::FileAndFolder}}},
        {"renamed on origin, edited here",
         [](const CaseDir& c) { put(c, "draft.md", "one\ntwo\nthree\nfour\nfive\n"); },
         [](const CaseDir& c) {
             git_ok(c.clone, {"mv", c.path("draft.md"), c.path("final.md")});
         },
         [](const CaseDir& c) { put(c, "draft.md", "one\ntwo\nthree\nfour\nfive, edited\n"); },
         {{"final.md", {"100644", "one\ntwo\nthree\nfour\nfive, edited\n"}}},
         {}},
        {"a link on origin, a file edited here",
         [](const CaseDir& c) { put(c, "current", "plain text\n"); },
         [](const CaseDir& c) { put(c, "current", "target-desktop", "120000"); },
         [](const CaseDir& c) { put(c, "current", "plain text, edited on the laptop\n"); },
         {{"current", {"120000", "target-desktop"}}},
         {{"current", Blob{"100644", "plain text, edited on the laptop\n"}}},
         {{"current", SyncConflict::Kind::LinkAndFile}}},
        {"a file edited on origin, a link here",
         [](const CaseDir& c) { put(c, "latest", "plain text\n"); },
         [](const CaseDir& c) { put(c, "latest", "plain text, edited on the desktop\n"); },
         [](const CaseDir& c) { put(c, "latest", "target-laptop", "120000"); },
         {{"latest", {"100644", "plain text, edited on the desktop\n"}}},
         {{"latest", Blob{"120000", "target-laptop"}}},
         {{"latest", SyncConflict::Kind::LinkAndFile}}},
        {"renamed to two names",
         [](const CaseDir& c) { put(c, "draft.md", "one\ntwo\nthree\nfour\nfive\n"); },
         [](const CaseDir& c) { git_ok(c.clone, {"mv", c.path("draft.md"), c.path("desktop.md")}); },
         [](const CaseDir& c) { git_ok(c.clone, {"mv", c.path("draft.md"), c.path("laptop.md")}); },
         {{"desktop.md", {"100644", "one\ntwo\nthree\nfour\nfive\n"}},
          {"laptop.md", {"100644", "one\ntwo\nthree\nfour\nfive\n"}}},
         {{"desktop.md", Blob{"100644", "one\ntwo\nthree\nfour\nfive\n"}}},
         {{"desktop.md", SyncConflict::Kind::RenamedToTwoNames}},
         {"draft.md"}},
        {"a file added in a folder origin renamed",
         [](const CaseDir& c) { put(c, "docs/a.md", "one\ntwo\nthree\nfour\nfive\n"); },
         [](const CaseDir& c) { git_ok(c.clone, {"mv", c.path("docs"), c.path("papers")}); },
         [](const CaseDir& c) { put(c, "docs/b.md", "laptop's new page\n"); },
         {{"papers/a.md", {"100644", "one\ntwo\nthree\nfour\nfive\n"}},
          {"papers/b.md", {"100644", "laptop's new page\n"}}},
         {{"papers/b.md", std::nullopt}},
         {{"papers/b.md", SyncConflict::Kind::MovedWithRenamedFolder}},
         {"docs/b.md", "docs/a.md"}},
        {"union merge for a journal",
         [](const CaseDir& c) {
             put(c, ".gitattributes", "journal.md merge=union\n");
             put(c, "journal.md", "day 1\n");
         },
         [](const CaseDir& c) { put(c, "journal.md", "day 1\nfrom the desktop\n"); },
         [](const CaseDir& c) { put(c, "journal.md", "day 1\nfrom the laptop\n"); },
         {{"journal.md", {"100644", "day 1\nfrom the laptop\nfrom the desktop\n"}}},
         {}},
    };
}

// The whole table in one pair of clones (each case in its own folder), so
// that one round of syncs settles every kind of conflict side by side: a
// round per case cost minutes under Wine, where every git call starts a
// Windows process.
TEST_F(SyncConflicts, EveryKindOfConflictKeepsBothSidesInTheFiles) {
    const std::vector<Case> table = cases();
    const auto dir_of = [](std::size_t index) { return "case" + std::to_string(index); };
    const auto in = [&](const std::string& name, std::size_t index) {
        return CaseDir{clone(name), dir_of(index)};
    };
    make_clones({"desktop", "laptop"});
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i].base(in("desktop", i));
    }
    commit(clone("desktop"), "base");
    ASSERT_TRUE(sync("desktop").result);
    ASSERT_TRUE(sync("laptop").result);
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i].desktop(in("desktop", i));
        table[i].laptop(in("laptop", i));
    }

    const SyncReport first = sync("desktop");
    ASSERT_TRUE(first.result) << to_string(first.result.error());
    EXPECT_TRUE(first.conflicts.empty());
    const SyncReport settling = sync("laptop");
    ASSERT_TRUE(settling.result) << to_string(settling.result.error());
    const SyncReport last = sync("desktop");
    ASSERT_TRUE(last.result) << to_string(last.result.error());
    const SyncReport again = sync("laptop");
    ASSERT_TRUE(again.result) << to_string(again.result.error());
    EXPECT_TRUE(again.conflicts.empty()) << "the next round has nothing left to settle";

    const std::string tip = origin_tip();
    const std::map<std::string, Blob> tree = tree_of(origin(), tip);
    // The conflicts reported, by case folder, keyed by the path inside it.
    std::map<std::string, std::map<std::string, std::optional<Blob>>> reported;
    std::map<std::string, std::map<std::string, SyncConflict::Kind>> reported_kinds;
    for (const SyncConflict& conflict : settling.conflicts) {
        const std::size_t slash = conflict.path.find('/');
        ASSERT_NE(slash, std::string::npos) << conflict.path;
        auto& in_case = reported[conflict.path.substr(0, slash)];
        const std::string inside = conflict.path.substr(slash + 1);
        reported_kinds[conflict.path.substr(0, slash)][inside] = conflict.kind;
        EXPECT_EQ(conflict.copy.find('~'), std::string::npos)
            << "no side is left at a name of git's making: " << conflict.copy;
        if (conflict.copy.empty()) {
            in_case[inside] = std::nullopt;
            continue;
        }
        EXPECT_EQ(conflict.copy.substr(0, slash + 1), conflict.path.substr(0, slash + 1))
            << "the copy is beside the original";
        ASSERT_TRUE(tree.contains(conflict.copy)) << conflict.copy;
        in_case[inside] = tree.at(conflict.copy);
    }
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Case& c = table[i];
        SCOPED_TRACE(c.name);
        for (const auto& [path, blob] : c.expected_paths) {
            const std::string full = dir_of(i) + "/" + path;
            ASSERT_TRUE(tree.contains(full)) << full;
            EXPECT_EQ(tree.at(full), blob) << full;
        }
        EXPECT_EQ(reported[dir_of(i)], c.conflicts);
        for (const auto& [path, kind] : c.kinds) {
            EXPECT_EQ(conflict_kind_name(reported_kinds[dir_of(i)][path]), conflict_kind_name(kind))
                << path;
        }
        for (const std::string& path : c.absent) {
            EXPECT_FALSE(tree.contains(dir_of(i) + "/" + path)) << path;
        }
    }
    for (const auto& [path, blob] : tree) {
        EXPECT_EQ(path.find('~'), std::string::npos) << "a name of git's making: " << path;
    }
    for (const char* name : {"desktop", "laptop"}) {
        EXPECT_EQ(git_stdout(clone(name), {"rev-parse", "HEAD"}), tip) << name;
        EXPECT_EQ(git_stdout(clone(name), {"status", "--porcelain", "--untracked-files=all"}), "")
            << name;
    }
    EXPECT_EQ(testing::files_of(clone("desktop")), testing::files_of(clone("laptop")));
    expect_no_markers(origin());
    EXPECT_EQ(load_sync_settings().consecutive_failures, 0u);
}

// The copy's name: beside the original, its extension kept, the machine and
// the time in it.
TEST_F(SyncConflicts, CopyIsNamedAfterTheOriginalTheMachineAndTheTime) {
    make_clones({"desktop", "laptop"});
    write_bytes(clone("desktop") / "seed.txt", "seed from the desktop\n");
    write_bytes(clone("laptop") / "seed.txt", "seed from the laptop\n");
    ASSERT_TRUE(sync("desktop").result);
    const SyncReport report = sync("laptop");
    ASSERT_TRUE(report.result) << to_string(report.result.error());
    ASSERT_EQ(report.conflicts.size(), 1u);
    const std::string& copy = report.conflicts[0].copy;
    EXPECT_EQ(report.conflicts[0].path, "seed.txt");
    EXPECT_TRUE(copy.starts_with("seed.conflict-")) << copy;
    EXPECT_TRUE(copy.ends_with("Z.txt")) << copy;
    // "seed.conflict-<host>-YYYYMMDDTHHMMSSZ.txt"
    const std::string stamp = copy.substr(copy.size() - 4 - 16, 16);
    EXPECT_EQ(stamp[8], 'T') << copy;
    EXPECT_EQ(testing::read_text_normalized(clone("laptop") / "seed.txt"),
              "seed from the desktop\n");
    EXPECT_EQ(testing::read_text_normalized(clone("laptop") / copy), "seed from the laptop\n");
}

// Machines that merge each other's merges make criss-cross histories: two
// best common ancestors, which git merges into a virtual one that holds the
// conflict markers of their own conflict. Both sides then appended a line;
// that is still two appends.
TEST_F(SyncConflicts, AppendsMergeAboveACrissCrossWhoseVirtualBaseHoldsMarkers) {
    make_clones({"desktop", "laptop"});
    const fs::path laptop = clone("laptop");
    const auto commit_of = [&](const std::string& content, const std::vector<std::string>& parents) {
        write_bytes(laptop / "journal.md", content);
        git_ok(laptop, {"add", "journal.md"});
        const std::string tree = git_stdout(laptop, {"write-tree"});
        std::vector<std::string> args = {"commit-tree", tree, "-m", "journal"};
        for (const std::string& parent : parents) {
            args.insert(args.end(), {"-p", parent});
        }
        return git_stdout(laptop, args);
    };
    const std::string base = commit_of("journal\n", {git_stdout(laptop, {"rev-parse", "HEAD"})});
    const std::string a = commit_of("journal\nfrom A\n", {base});
    const std::string b = commit_of("journal\nfrom B\n", {base});
    const std::string both = "journal\nfrom A\nfrom B\n";
    const std::string merged_here = commit_of(both, {a, b});
    const std::string merged_there = commit_of(both, {b, a});
    const std::string ours = commit_of(both + "laptop\n", {merged_here});
    const std::string theirs = commit_of(both + "desktop\n", {merged_there});
    ASSERT_EQ(git_stdout(laptop, {"merge-base", "--all", ours, theirs}).find('\n') != std::string::npos,
              true)
        << "the history must be a criss-cross";
    git_ok(laptop, {"push", "-q", "origin", theirs + ":refs/heads/" + branch_});
    git_ok(laptop, {"reset", "-q", "--hard", ours});

    const SyncReport report = sync("laptop");
    ASSERT_TRUE(report.result) << to_string(report.result.error());
    EXPECT_EQ(report.conflicts, std::vector<SyncConflict>{});
    EXPECT_EQ(git_stdout(origin(), {"cat-file", "blob", branch_ + ":journal.md"}) + "\n",
              both + "desktop\nlaptop\n");
    EXPECT_EQ(testing::read_bytes(laptop / "journal.md"), both + "desktop\nlaptop\n");
    expect_no_markers(origin());
}

// Both machines edit the conflict copy itself and conflict again: the copy
// of the copy is named after the original with one tag, not the copy's
// name with a second tag after the first.
TEST_F(SyncConflicts, ACopyOfACopyHoldsOneConflictTag) {
    make_clones({"desktop", "laptop"});
    write_bytes(clone("desktop") / "seed.txt", "seed from the desktop\n");
    write_bytes(clone("laptop") / "seed.txt", "seed from the laptop\n");
    ASSERT_TRUE(sync("desktop").result);
    const SyncReport first = sync("laptop");
    ASSERT_TRUE(first.result) << to_string(first.result.error());
    ASSERT_EQ(first.conflicts.size(), 1u);
    const std::string copy = first.conflicts[0].copy;
    ASSERT_TRUE(sync("desktop").result);
    ASSERT_TRUE(fs::exists(clone("desktop") / copy)) << copy;

    write_bytes(clone("desktop") / copy, "the copy, edited on the desktop\n");
    write_bytes(clone("laptop") / copy, "the copy, edited on the laptop\n");
    ASSERT_TRUE(sync("desktop").result);
    const SyncReport second = sync("laptop");
    ASSERT_TRUE(second.result) << to_string(second.result.error());
    ASSERT_EQ(second.conflicts.size(), 1u);
    EXPECT_EQ(second.conflicts[0].path, copy);
    const std::string& copy_of_copy = second.conflicts[0].copy;
    EXPECT_TRUE(copy_of_copy.starts_with("seed.conflict-")) << copy_of_copy;
    EXPECT_TRUE(copy_of_copy.ends_with(".txt")) << copy_of_copy;
    EXPECT_EQ(copy_of_copy.find(".conflict-"), copy_of_copy.rfind(".conflict-")) << copy_of_copy;
    EXPECT_NE(copy_of_copy, copy);
    EXPECT_LE(copy_of_copy.size(), copy.size() + 3) << copy_of_copy;  // at most "-N"
    EXPECT_EQ(testing::read_text_normalized(clone("laptop") / copy_of_copy),
              "the copy, edited on the laptop\n");
}

}  // namespace
}  // namespace qel
