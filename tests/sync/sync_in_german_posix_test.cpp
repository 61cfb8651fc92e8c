// The library reads git's words (a lost push race, a remote away, a rewritten
// origin, a hook's refusal), and git translates them into the user's
// language. Every git the library starts writes its own English instead, so
// a sync under de_DE.UTF-8 ends as it does under C, with the same words: a
// git:// or http:// origin that refuses the connection is the network's (a
// watch asks again each period), a rewritten origin is named as such.
//
// POSIX only. The German locale is the system's where scripts/setup.sh
// made it, or else made by the test itself; git's German messages come with
// Debian's git package (/usr/share/locale/de/LC_MESSAGES/git.mo). Where git
// cannot be made to speak German at all the test fails, saying why: it
// would prove nothing in English.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include <qel_sync/sync/sync_branch.hpp>

#include "sync_fixtures/closed_port_posix.hpp"
#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/fixture_process.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/temp_dir.hpp"
#include "sync_git_repos.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;
using testing::commit_file;
using testing::git_ok;
using testing::ScopedEnvVar;
using testing::write_bytes;

constexpr const char* kGerman = "de_DE.UTF-8";

// What a sync ended with, in the terms a caller acts on, its words with the
// place of the case replaced, since each run has a place of its own.
struct Ending {
    bool succeeded = false;
    std::optional<PullStep> failed_step;
    std::optional<SyncFailureKind> kind;
    std::string words;

    bool operator==(const Ending&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Ending& e) {
    out << (e.succeeded ? "succeeded" : "failed");
    if (e.failed_step) {
        out << " at step " << static_cast<int>(*e.failed_step);
    }
    if (e.kind) {
        out << (*e.kind == SyncFailureKind::Network ? " (network)" : " (needs a person)");
    }
    return out << ": " << e.words;
}

std::string replaced(std::string text, const std::string& what, const std::string& by) {
    for (std::size_t at = text.find(what); !what.empty() && at != std::string::npos;
         at = text.find(what, at + by.size())) {
        text.replace(at, what.size(), by);
    }
    return text;
}

// `words` less git's progress: how much of it shows depends on how long the
// transfer took (git delays some of it), not on the language.
std::string without_progress(const std::string& words) {
    static const std::vector<std::string> kProgress = {
        "Enumerating objects", "Counting objects", "Delta compression", "Compressing objects",
        "Writing objects",     "Total ",           "Resolving deltas",  "Unpacking objects",
    };
    std::string kept;
    std::size_t at = 0;
    while (at < words.size()) {
        const std::size_t end = std::min(words.find('\n', at), words.size());
        std::string line = words.substr(at, end - at);
        at = end + 1;
        const std::string bare = line.starts_with("remote: ") ? line.substr(8) : line;
        const bool progress = std::any_of(kProgress.begin(), kProgress.end(),
                                          [&](const auto& p) { return bare.starts_with(p); });
        if (!progress) {
            kept += line + "\n";
        }
    }
    return kept;
}

// Whether git, asked in `dir`, writes its German under LC_ALL=de_DE.UTF-8:
// a locale that is missing, or a git without its German catalogue, leaves
// git's English, and the test would prove nothing.
bool git_speaks_german(const fs::path& dir) {
    ScopedEnvVar all("LC_ALL", std::string(kGerman));
    return testing::git_output(dir, {"rev-parse", "--verify", "no-such-thing"})
               .err.find("Schwerwiegend") != std::string::npos;
}

class SyncInGerman : public testing::SyncBranchGit {
  protected:
    // The system's de_DE.UTF-8 where scripts/setup.sh made it; otherwise
    // one made here from the definitions the locales package installs, in
    // a directory that LOCPATH names for this process and every git it
    // starts (localedef writes a directory without root).
    static void SetUpTestSuite() {
        locale_dir_ = std::make_unique<testing::UniqueTempDir>("qel-german-");
        if (git_speaks_german(locale_dir_->path())) {
            return;
        }
        const fs::path made = locale_dir_->path() / kGerman;
        const testing::ChildRun run =
            testing::run_captured("localedef", {"-i", "de_DE", "-f", "UTF-8", made.string()});
        made_note_ = run.output ? run.output->err : run.start_error;
        locale_path_ = std::make_unique<ScopedEnvVar>("LOCPATH", locale_dir_->path().string());
    }
    static void TearDownTestSuite() {
        locale_path_.reset();
        locale_dir_.reset();
    }

    void SetUp() override {
        testing::SyncBranchGit::SetUp();
        if (IsSkipped()) {
            return;
        }
        ASSERT_TRUE(git_speaks_german(locale_dir_->path()))
            << "git does not speak German here: the locales package (localedef, "
               "/usr/share/i18n/locales/de_DE) or git's German messages "
               "(/usr/share/locale/de/LC_MESSAGES/git.mo) are missing; scripts/setup.sh "
               "installs the first. localedef said: "
            << made_note_;
    }

    static inline std::unique_ptr<testing::UniqueTempDir> locale_dir_;
    static inline std::unique_ptr<ScopedEnvVar> locale_path_;
    static inline std::string made_note_;

    // Runs `scenario` in a place of its own, first under C, then under
    // German, and expects the same ending of both and `words` in it.
    void same_in_both(const std::string& name, const std::function<Ending()>& scenario,
                      const std::string& words) {
        SCOPED_TRACE(name);
        std::optional<Ending> in_c;
        for (const bool german : {false, true}) {
            use_place(name + (german ? "-de" : "-c"));
            ScopedEnvVar all("LC_ALL", std::string(german ? kGerman : "C"));
            ScopedEnvVar language("LANGUAGE", std::string(german ? "de" : ""));
            Ending ending = scenario();
            // The kept branch is named to the second: the two runs of a
            // case may fall in different seconds.
            ending.words = std::regex_replace(
                without_progress(replaced(ending.words, place().string(), "<place>")),
                std::regex("-before-rewrite-[0-9]{8}T[0-9]{6}Z"), "-before-rewrite-<time>");
            EXPECT_NE(ending.words.find(words), std::string::npos)
                << (german ? "German: " : "C: ") << ending;
            if (!in_c) {
                in_c = ending;
            } else {
                EXPECT_EQ(ending, *in_c);
            }
        }
    }

    Ending ending_of(const SyncReport& report) {
        Ending ending;
        ending.succeeded = report.result.has_value();
        ending.failed_step = report.failed_step;
        if (!report.result) {
            ending.kind = report.failure_kind;
            const auto* nonzero = std::get_if<Nonzero>(&report.result.error());
            ending.words =
                nonzero != nullptr ? nonzero->stderr_text : to_string(report.result.error());
        }
        return ending;
    }

    // The laptop's sync with origin's URL set to `url`.
    Ending sync_with_origin_at(const std::string& url) {
        make_clones({"laptop"});
        git_ok(clone("laptop"), {"remote", "set-url", "origin", url});
        write_bytes(clone("laptop") / "note.txt", "a note\n");
        return ending_of(sync("laptop"));
    }
};

TEST_F(SyncInGerman, EachSyncEndsAsUnderCWithTheSameWords) {
    const testing::ClosedPort closed;
    const unsigned port = closed.port();
    same_in_both(
        "git-refused",
        [&] { return sync_with_origin_at("git://127.0.0.1:" + std::to_string(port) + "/x.git"); },
        "Connection refused");
    same_in_both(
        "http-refused",
        [&] { return sync_with_origin_at("http://127.0.0.1:" + std::to_string(port) + "/x.git"); },
        "Failed to connect");

    // Origin moves between the sync's fetch and its push (as in
    // sync_failures_git_test.cpp): the rejected push is a lost race, settled
    // in the same sync. git 2.39 prints a push's status lines ("[rejected]",
    // "fetch first") untranslated, so this case holds in German even with
    // the language left alone; it stands against a git that translates them.
    same_in_both(
        "push-race",
        [&] {
            make_clones({"laptop", "desktop"});
            commit_file(clone("desktop"), "desktop.txt", "second\n", "desktop second");
            install_hook(clone("laptop") / ".git", "reference-transaction",
                         "#!/bin/sh\n"
                         "[ \"$1\" = committed ] || exit 0\n"
                         "grep -q ' refs/remotes/origin/' || exit 0\n"
                         "[ -e .git/qel-test-raced ] && exit 0\n"
                         ": >.git/qel-test-raced\n"
                         "unset GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE\n"
                         "git -C ../desktop push -q origin HEAD >&2\n");
            write_bytes(clone("laptop") / "laptop.txt", "from the laptop\n");
            Ending ending = ending_of(sync("laptop"));
            EXPECT_TRUE(fs::exists(clone("laptop") / ".git" / "qel-test-raced"));
            return ending;
        },
        "");

    same_in_both(
        "rewritten",
        [&] {
            make_clones({"laptop", "desktop"});
            commit_file(clone("desktop"), "draft.txt", "first draft\n", "draft");
            git_ok(clone("desktop"), {"push", "-q", "origin", branch_});
            EXPECT_TRUE(sync("laptop").result);
            write_bytes(clone("desktop") / "draft.txt", "rewritten draft\n");
            git_ok(clone("desktop"), {"commit", "-q", "-a", "--amend", "-m", "rewritten"});
            git_ok(clone("desktop"), {"push", "-q", "--force", "origin", branch_});
            write_bytes(clone("laptop") / "laptop.txt", "from the laptop\n");
            return ending_of(sync("laptop"));
        },
        "was rewritten");

    same_in_both(
        "hook-refused",
        [&] {
            make_clones({"laptop"});
            install_hook(origin(), "pre-receive",
                         "#!/bin/sh\necho 'pushes are closed for the night' >&2\nexit 1\n");
            write_bytes(clone("laptop") / "note.txt", "a note\n");
            return ending_of(sync("laptop"));
        },
        "pre-receive hook declined");
}

}  // namespace
}  // namespace qel
