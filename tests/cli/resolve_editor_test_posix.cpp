// `resolve` without --keep through the built tool: the editor named by
// $VISUAL or $EDITOR (a shell script here, as a person's editor would be
// a program) gets the file with conflict markers; a merge saved without
// them is synced, one with a marker left or an editor that fails changes
// nothing. And the usage errors of the four commands. POSIX only: the
// editor is a shell script.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/fixture_process.hpp"
#include "sync_fixtures/fixture_test.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/native_text.hpp"
#include "tool_test_support.hpp"

namespace qel::testing {
namespace {

namespace fs = std::filesystem;

class ResolveInEditor : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!git_available()) {
            GTEST_SKIP() << "git cannot be run here (not on PATH, or a Windows build under Wine)";
        }
        init_bare_remote(remote());
        clone_repo(remote(), desktop());
        commit_file(desktop(), "journal.md", "a\nb\nc\n", "base");
        git_ok(desktop(), {"push", "-q", "origin", "HEAD"});
        clone_repo(remote(), laptop());
        write_bytes(desktop() / "journal.md", "a\nb desktop\nc\n");
        ASSERT_EQ(sync(desktop()).exit_code, 0u);
        write_bytes(laptop() / "journal.md", "a\nb laptop\nc\n");
        ASSERT_EQ(sync(laptop()).exit_code, 0u);
        const ChildOutput open = run_tool({"conflicts", "-C", path_to_utf8(laptop())});
        ASSERT_EQ(open.exit_code, 1u) << open.out << open.err;
        for (const auto& entry : fs::directory_iterator(laptop())) {
            if (entry.path().filename().string().starts_with("journal.conflict-")) {
                copy_ = entry.path();
            }
        }
        ASSERT_FALSE(copy_.empty());
    }

    fs::path remote() const { return dir_.path() / "origin.git"; }
    fs::path desktop() const { return dir_.path() / "desktop"; }
    fs::path laptop() const { return dir_.path() / "laptop"; }

    ChildOutput sync(const fs::path& clone) const {
        return run_tool({"sync", "-C", path_to_utf8(clone)});
    }

    // An editor: a script that runs `body` with the file as $1.
    fs::path editor(const std::string& name, const std::string& body) const {
        const fs::path script = dir_.path() / name;
        write_bytes(script, "#!/bin/sh\n" + body + "\n");
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }

    ChildOutput resolve(const std::vector<std::string>& more = {}) const {
        std::vector<std::string> args{"resolve", "-C", path_to_utf8(laptop()), "journal.md"};
        args.insert(args.end(), more.begin(), more.end());
        return run_tool(args);
    }

    TemporaryHome home_;
    UniqueTempDir dir_{"qel-resolve-"};
    fs::path copy_;
};

TEST_F(ResolveInEditor, AMergeSavedWithoutMarkersIsSynced) {
    run_fixture_test([&] {
        const fs::path seen = dir_.path() / "seen.txt";
        const fs::path script = editor(
            "merge.sh", "cp \"$1\" '" + seen.string() + "'; printf 'a\\nb merged\\nc\\n' > \"$1\"");
        // $VISUAL wins over $EDITOR.
        const ScopedEnvVar visual("VISUAL", script.native());
        const ScopedEnvVar plain("EDITOR", utf8_to_native("false"));
        const ChildOutput run = resolve();
        EXPECT_EQ(run.exit_code, 0u) << run.out << run.err;
        const std::string copy = copy_.filename().string();
        EXPECT_EQ(read_bytes(seen),
                  "a\n<<<<<<< journal.md (origin's side)\nb desktop\n=======\nb laptop\n"
                  ">>>>>>> " +
                      copy + " (" + copy.substr(17, copy.size() - 37) + "'s side)\nc\n");
        EXPECT_NE(run.out.find("saved your merge in 'journal.md'; removed '" + copy + "'"),
                  std::string::npos)
            << run.out;
        EXPECT_FALSE(fs::exists(copy_));
        EXPECT_EQ(git_stdout(remote(), {"show", "HEAD:journal.md"}), "a\nb merged\nc");
        EXPECT_EQ(git_output(remote(), {"cat-file", "-e", "HEAD:" + copy}).exit_code == 0, false)
            << "the copy's removal is synced too";
    });
}

// A person who set git's merge tool gets it, as git mergetool runs it: the
// three versions in $BASE, $LOCAL (the file's side) and $REMOTE (the
// copy's), the merge saved in $MERGED; it wins over $VISUAL.
TEST_F(ResolveInEditor, GitsConfiguredMergeToolIsRunWithTheThreeVersions) {
    run_fixture_test([&] {
        const fs::path seen = dir_.path() / "seen.txt";
        const fs::path tool =
            editor("tool.sh", "cat \"$BASE\" \"$LOCAL\" \"$REMOTE\" > '" + seen.string() +
                                  "'; printf 'a\\nb by the tool\\nc\\n' > \"$MERGED\"");
        git_ok(laptop(), {"config", "merge.tool", "mine"});
        git_ok(laptop(), {"config", "mergetool.mine.cmd", "'" + tool.string() + "'"});
        git_ok(laptop(), {"config", "mergetool.mine.trustExitCode", "true"});
        const ScopedEnvVar visual("VISUAL", utf8_to_native("false"));
        const ChildOutput run = resolve();
        EXPECT_EQ(run.exit_code, 0u) << run.out << run.err;
        EXPECT_EQ(read_bytes(seen), "a\nb\nc\na\nb desktop\nc\na\nb laptop\nc\n");
        EXPECT_FALSE(fs::exists(copy_));
        EXPECT_EQ(git_stdout(remote(), {"show", "HEAD:journal.md"}), "a\nb by the tool\nc");
    });
}

TEST_F(ResolveInEditor, AMergeToolGitDoesNotKnowChangesNothing) {
    run_fixture_test([&] {
        git_ok(laptop(), {"config", "merge.tool", "no-such-tool"});
        const ChildOutput run = resolve();
        EXPECT_EQ(run.exit_code, 1u) << run.out;
        EXPECT_NE(run.err.find("git knows no merge tool 'no-such-tool': set "
                               "mergetool.no-such-tool.cmd, or unset merge.tool"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("the merge tool 'no-such-tool' ended with exit code 1"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(read_bytes(laptop() / "journal.md"), "a\nb desktop\nc\n");
        EXPECT_EQ(read_bytes(copy_), "a\nb laptop\nc\n");
    });
}

TEST_F(ResolveInEditor, AMarkerLeftOrAFailingEditorChangesNothing) {
    run_fixture_test([&] {
        struct Case {
            const char* name;
            std::string body;
            const char* words;
        };
        for (const Case& c : {Case{"kept markers", "echo more >> \"$1\"", "conflict marker"},
                              Case{"failed", "printf 'half\\n' > \"$1\"; exit 3", "exit code 3"}}) {
            SCOPED_TRACE(c.name);
            const ScopedEnvVar no_visual("VISUAL", std::nullopt);
            const ScopedEnvVar plain("EDITOR", editor("editor.sh", c.body).native());
            const ChildOutput run = resolve();
            EXPECT_EQ(run.exit_code, 1u);
            EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
            EXPECT_EQ(read_bytes(laptop() / "journal.md"), "a\nb desktop\nc\n");
            EXPECT_EQ(read_bytes(copy_), "a\nb laptop\nc\n");
        }
        const ChildOutput open = run_tool({"conflicts", "-C", path_to_utf8(laptop()), "--json"});
        EXPECT_EQ(open.exit_code, 1u);
        EXPECT_NE(open.out.find("\"copy\":\"" + copy_.filename().string() + "\""),
                  std::string::npos)
            << open.out;
    });
}

// history --json and restore through the tool, on the same clones: the
// base version (the oldest, 6 bytes, 3 lines added) put back beside the
// file, nothing committed with --no-sync.
TEST_F(ResolveInEditor, HistoryAndRestoreThroughTheTool) {
    run_fixture_test([&] {
        const std::string dir = path_to_utf8(laptop());
        const ChildOutput history = run_tool({"history", "-C", dir, "journal.md", "--json"});
        EXPECT_EQ(history.exit_code, 0u) << history.err;
        const std::string base = git_stdout(laptop(), {"rev-list", "--max-parents=0", "HEAD"});
        EXPECT_NE(history.out.find("{\"version\":3,\"commit\":\"" + base + "\""), std::string::npos)
            << history.out;
        EXPECT_NE(history.out.find("\"path\":\"journal.md\",\"deleted\":false,\"size\":6,"
                                   "\"added\":3,\"removed\":0}]}"),
                  std::string::npos)
            << history.out;
        EXPECT_EQ(history.out.find("\"version\":4"), std::string::npos)
            << "the merge that took origin's side is no version of its own: " << history.out;

        const std::string head = git_stdout(laptop(), {"rev-parse", "HEAD"});
        const ChildOutput restored = run_tool({"restore", "-C", dir, "journal.md", "--version", "3",
                                               "--to", "first.md", "--no-sync"});
        EXPECT_EQ(restored.exit_code, 0u) << restored.err;
        EXPECT_EQ(read_bytes(laptop() / "first.md"), "a\nb\nc\n");
        EXPECT_EQ(read_bytes(laptop() / "journal.md"), "a\nb desktop\nc\n");
        EXPECT_EQ(git_stdout(laptop(), {"rev-parse", "HEAD"}), head);

        const ChildOutput refused =
            run_tool({"restore", "-C", dir, "journal.md", "--at", "the other day"});
        EXPECT_EQ(refused.exit_code, 1u);
        EXPECT_NE(refused.err.find("no time git understands"), std::string::npos) << refused.err;
    });
}

TEST_F(ResolveInEditor, UsageErrorsChangeNothing) {
    run_fixture_test([&] {
        const std::string dir = path_to_utf8(laptop());
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"resolve", "-C", dir},
                 {"resolve", "-C", dir, "journal.md", "--keep", "mine"},
                 {"resolve", "-C", dir, "journal.md", "--undo", "--keep", "file"},
                 {"conflicts", "-C", dir, "journal.md"},
                 {"history", "-C", dir},
                 {"history", "-C", dir, "journal.md", "--deleted"},
                 {"history", "-C", dir, "journal.md", "--since", "2 days ago"},
                 {"restore", "-C", dir, "journal.md", "--at", "yesterday", "--version", "1"},
                 {"restore", "-C", dir, "journal.md", "--version", "0"},
                 {"restore", "-C", dir, "journal.md", "--version", "two"},
             }) {
            const ChildOutput run = run_tool(args);
            EXPECT_EQ(run.exit_code, 2u) << args.back() << ": " << run.err;
            EXPECT_NE(run.err.find("usage: qel-sync " + args.front()), std::string::npos)
                << run.err;
        }
        EXPECT_EQ(read_bytes(laptop() / "journal.md"), "a\nb desktop\nc\n");
        EXPECT_TRUE(fs::exists(copy_));
    });
}

}  // namespace
}  // namespace qel::testing
