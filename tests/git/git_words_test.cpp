// What git_words reads in git's messages: git's, curl's and ssh's words as
// they print them (under LC_MESSAGES=C, as every git the library starts
// runs), each told from what it is not.

#include <qel_sync/git/git_words.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qel {
namespace {

struct Case {
    const char* said;
    std::vector<GitSaying> says;
};

constexpr GitSaying kAll[] = {
    GitSaying::NetworkAway,        GitSaying::RemoteRefused,
    GitSaying::RemoteGone,         GitSaying::NotARepository,
    GitSaying::HookDeclined,       GitSaying::RejectedNonFastForward,
    GitSaying::LostPushRace,       GitSaying::MissingRemoteRef,
    GitSaying::WouldBeOverwritten, GitSaying::NotUpToDate,
    GitSaying::UnstagedChanges,    GitSaying::NoIdentity,
    GitSaying::UnknownHostKey,     GitSaying::SshKeyRefused,
    GitSaying::CredentialsNeeded,  GitSaying::AuthenticationNeeded,
    GitSaying::NoRepositoryThere,  GitSaying::CouldNotReadFromRemote,
};

TEST(GitWords, EachMessageSaysWhatItSaysAndNothingElse) {
    using S = GitSaying;
    const Case cases[] = {
        {"fatal: unable to connect to 127.0.0.1:\n127.0.0.1[0: 127.0.0.1]: errno=Connection "
         "refused\n",
         {S::NetworkAway}},
        {"fatal: unable to access 'http://127.0.0.1:1/x.git/': Failed to connect to 127.0.0.1 "
         "port 1 after 0 ms: Couldn't connect to server\n",
         {S::NetworkAway}},
        {"To /srv/origin.git\n ! [remote rejected] main -> main (pre-receive hook declined)\n"
         "error: failed to push some refs to '/srv/origin.git'\n",
         {S::RemoteRefused, S::HookDeclined}},
        {"To /srv/origin.git\n ! [rejected]        main -> main (fetch first)\n",
         {S::RejectedNonFastForward, S::LostPushRace}},
        // A fetch's refusal reads as a push's lost race too: LostPushRace is
        // asked of a push's words alone.
        {"From /srv/origin\n ! [rejected]        main       -> origin/main  (non-fast-forward)\n",
         {S::RejectedNonFastForward, S::LostPushRace}},
        {"fatal: couldn't find remote ref refs/heads/gone\n", {S::MissingRemoteRef}},
        {"error: Your local changes to the following files would be overwritten by merge:\n"
         "\tnote.txt\n",
         {S::WouldBeOverwritten}},
        {"error: Entry 'note.txt' not uptodate. Cannot merge.\n", {S::NotUpToDate}},
        {"error: cannot rebase: You have unstaged changes.\n", {S::UnstagedChanges}},
        {"fatal: '/mnt/share/x.git' does not appear to be a git repository\n",
         {S::RemoteRefused, S::NotARepository, S::NoRepositoryThere}},
        {"remote: Repository not found.\nfatal: repository 'https://h/r.git/' not found\n",
         {S::RemoteRefused, S::RemoteGone, S::NoRepositoryThere}},
        {"fatal: unable to access 'https://h/r.git/': The requested URL returned error: 404\n",
         {S::NoRepositoryThere}},
        {"fatal: unable to look up nowhere.invalid (port 9418) (Name or service not known)\n",
         {S::NetworkAway}},
        {"fatal: the remote end hung up unexpectedly\nerror: RPC failed; curl 56 Connection "
         "reset\n",
         {S::NetworkAway}},
        {"Author identity unknown\n\n*** Please tell me who you are.\n", {S::NoIdentity}},
        {"Host key verification failed.\nfatal: Could not read from remote repository.\n",
         {S::UnknownHostKey, S::AuthenticationNeeded, S::CouldNotReadFromRemote}},
        {"git@h: Permission denied (publickey).\r\nfatal: Could not read from remote "
         "repository.\n",
         {S::RemoteRefused, S::SshKeyRefused, S::AuthenticationNeeded, S::CouldNotReadFromRemote}},
        {"fatal: '/srv/x.git': Permission denied\n", {S::RemoteRefused, S::AuthenticationNeeded}},
        {"fatal: could not read Username for 'https://h': terminal prompts disabled\n",
         {S::RemoteRefused, S::CredentialsNeeded, S::AuthenticationNeeded}},
        {"fatal: bad object HEAD\n", {}},
    };
    for (const Case& c : cases) {
        for (const GitSaying what : kAll) {
            const bool expected = std::find(c.says.begin(), c.says.end(), what) != c.says.end();
            EXPECT_EQ(git_says(c.said, what), expected)
                << "saying " << static_cast<int>(what) << " in: " << c.said;
            EXPECT_EQ(git_says(GitError{Nonzero{c.said, 1}}, what), expected);
        }
    }
}

TEST(GitWords, OnlyANonzeroSaysAnything) {
    for (const GitSaying what : kAll) {
        EXPECT_FALSE(git_says(GitError{Timeout{}}, what));
        EXPECT_FALSE(git_says(GitError{SpawnFailed{}}, what));
        EXPECT_FALSE(git_says(GitError{Io{}}, what));
    }
}

TEST(GitWords, AdviceLinesGoAndEveryOtherLineStays) {
    EXPECT_EQ(without_git_advice("To /srv/o.git\n ! [rejected] main -> main (fetch first)\n"
                                 "hint: Updates were rejected because the remote contains work\n"
                                 "hint: that you do not have locally.\n"
                                 "error: failed to push some refs\n"),
              "To /srv/o.git\n ! [rejected] main -> main (fetch first)\n"
              "error: failed to push some refs\n");
    // Only a line that begins with it is advice.
    EXPECT_EQ(without_git_advice("remote: hint: not git's\nfatal: x"),
              "remote: hint: not git's\nfatal: x");
    EXPECT_EQ(without_git_advice("hint: only advice"), "");
}

TEST(GitWords, ThePathsThatAddCouldNotAddAreNamedInOrder) {
    // As git 2.39's `add --all --ignore-errors` prints them for a file it
    // may not read and one that vanished while it was indexed.
    EXPECT_EQ(paths_git_could_not_add("warning: could not open directory 'locked/': Permission "
                                      "denied\n"
                                      "error: open(\"secret (1).txt\"): Permission denied\n"
                                      "error: unable to index file 'gone's.txt'\n"
                                      "fatal: adding files failed\n"),
              (std::vector<std::string>{"secret (1).txt", "gone's.txt"}));
    EXPECT_TRUE(paths_git_could_not_add("fatal: pathspec 'x' did not match any files\n").empty());
}

TEST(GitWords, MergeTreesConflictTypesAreToldApart) {
    const std::pair<const char*, MergeNote> cases[] = {
        {"CONFLICT (file/directory)", MergeNote::FileAndFolder},
        {"CONFLICT (distinct modes)", MergeNote::DistinctModes},
        {"CONFLICT (rename/rename)", MergeNote::RenamedToTwoNames},
        {"CONFLICT (directory rename suggested)", MergeNote::DirectoryRenameSuggested},
        {"CONFLICT (contents)", MergeNote::Other},
        {"Auto-merging", MergeNote::Other},
        {"CONFLICT (file/directory) ", MergeNote::Other},
    };
    for (const auto& [type, note] : cases) {
        EXPECT_EQ(merge_note_of(type), note) << type;
    }
}

}  // namespace
}  // namespace qel
