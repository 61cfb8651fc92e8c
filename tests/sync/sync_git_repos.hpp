#pragma once

// Real repositories for the two-way sync tests: a bare "origin.git" and
// clones of it, each holding "seed.txt" from the first, in a temporary
// directory, with a temporary home for the sync record.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qel_sync/sync/sync_branch.hpp>

#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/temp_dir.hpp"
#include "sync_fixtures/temporary_home.hpp"

namespace qel::testing {

class SyncBranchGit : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!git_available()) {
            GTEST_SKIP() << "git cannot be run here (not on PATH, or a Windows build under Wine)";
        }
    }

    std::filesystem::path origin() const { return place() / "origin.git"; }
    std::filesystem::path clone(const std::string& name) const { return place() / name; }

    // Where the next make_clones puts its repositories: a table of cases
    // gives each case a place of its own, since git's read-only object files
    // cannot be removed on Windows as they can on POSIX.
    void use_place(const std::string& name) { place_ = name; }
    std::filesystem::path place() const { return dir_.path() / place_; }

    // The origin with "seed.txt" ("seed\n") on its default branch, and one
    // clone of it per name.
    void make_clones(const std::vector<std::string>& names) {
        init_bare_remote(origin());
        const std::filesystem::path first = clone(names.at(0));
        clone_repo(origin(), first);
        branch_ = current_branch(first);
        commit_file(first, "seed.txt", "seed\n", "seed commit");
        git_ok(first, {"push", "-q", "origin", branch_});
        for (std::size_t i = 1; i < names.size(); ++i) {
            clone_repo(origin(), clone(names[i]));
        }
    }

    // Installs `script` as hook `name` of the repository whose git directory
    // is `git_dir`, made executable by a shell on git's side: on the Windows
    // lane the file is written through Wine, which gives it no execute bit.
    static void install_hook(const std::filesystem::path& git_dir, const std::string& name,
                             const std::string& script) {
        write_bytes(git_dir / "hooks" / name, script);
        git_ok(git_dir, {"-c", "alias.arm=!chmod +x hooks/" + name, "arm"});
    }

    SyncReport sync(const std::string& name, SyncBranchOptions options = {}) {
        return sync_branch(branch_, clone(name), options);
    }

    std::string origin_tip() const { return git_stdout(origin(), {"rev-parse", branch_}); }

    // Every commit subject on origin's branch, newest first.
    std::vector<std::string> origin_subjects() const {
        std::vector<std::string> subjects;
        const std::string log = git_stdout(origin(), {"log", "--format=%s", branch_});
        std::size_t at = 0;
        while (at <= log.size()) {
            const std::size_t end = log.find('\n', at);
            subjects.push_back(log.substr(at, end - at));
            if (end == std::string::npos) {
                break;
            }
            at = end + 1;
        }
        return subjects;
    }

    TemporaryHome home_;
    UniqueTempDir dir_{"qel-sync-"};
    std::string branch_;
    std::string place_;
};

// The files of a working copy, ".git" left out, by path relative to its top
// ("/"-separated), with their contents (line ends as written).
inline std::map<std::string, std::string> files_of(const std::filesystem::path& top) {
    std::map<std::string, std::string> files;
    for (auto it = std::filesystem::recursive_directory_iterator(top);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) {
            files[std::filesystem::relative(it->path(), top).generic_string()] =
                read_bytes(it->path());
        }
    }
    return files;
}

}  // namespace qel::testing
