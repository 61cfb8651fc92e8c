#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <qel_sync/tamber/settings_store.hpp>

#include "default_document.hpp"
#include "number_documents.hpp"
#include "settings_home.hpp"
#include "sync_fixtures/native_text.hpp"
#include "tamber/file_replace.hpp"
#include "tamber/settings_json_reader.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QEL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QEL_SANITIZED 1
#endif
#endif

namespace qel {
namespace {

using Entries = std::vector<std::string>;

// The operating-system error of a save as a plain number, 0 for success:
// it crosses a process boundary.
int error_number(const IoStatus& status) {
    return status ? 0 : status.error().value();
}

// A forked child that is killed and collected on every way out.
class Child {
  public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            wait();
        }
    }
    pid_t pid() const { return pid_; }
    // Collects the child; its wait status.
    int wait() {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

  private:
    pid_t pid_;
};

class SettingsStorePosix : public testing::SettingsHomeTest {
  protected:
    // Runs `save` as a user whom permissions bind: here when this process
    // is no root, else in a child that gives up root for "nobody" first
    // (supplementary groups, group, then user). The home directory and
    // `owned` are handed to that user beforehand, so that it meets them as
    // their owner. Returns the error number of the save, or nullopt with
    // `why_not` set when no such user can be had.
    std::optional<int> save_unprivileged(const std::vector<std::filesystem::path>& owned,
                                         std::string& why_not) {
        if (geteuid() != 0) {
            return error_number(save_sync_settings(SyncSettings{}));
        }
        const passwd* nobody = getpwnam("nobody");
        if (nobody == nullptr || nobody->pw_uid == 0) {
            why_not = "running as root and no unprivileged user \"nobody\" to drop to";
            return std::nullopt;
        }
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        // The temporary directory is private to its creator.
        chmod(temp_home_.dir().c_str(), 0755);
        std::vector<std::filesystem::path> handed = owned;
        handed.push_back(home_);
        for (const auto& path : handed) {
            if (lchown(path.c_str(), uid, gid) != 0) {
                why_not = "cannot hand the test files to \"nobody\"";
                return std::nullopt;
            }
        }
        int pipe_fds[2];
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
            why_not = "pipe2 failed";
            return std::nullopt;
        }
        constexpr int cannot_drop = -1;
        constexpr int cannot_reach = -2;
        const pid_t pid = fork();
        if (pid == 0) {
            close(pipe_fds[0]);
            int result = 0;
            if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
                setresuid(uid, uid, uid) != 0 || geteuid() == 0) {
                result = cannot_drop;
            } else if (access(home_.c_str(), X_OK) != 0) {
                result = cannot_reach;
            } else {
                result = error_number(save_sync_settings(SyncSettings{}));
            }
            (void)!write(pipe_fds[1], &result, sizeof result);
            _exit(0);
        }
        close(pipe_fds[1]);
        Child child(pid);
        int result = 0;
        const auto got = read(pipe_fds[0], &result, sizeof result);
        close(pipe_fds[0]);
        child.wait();
        if (got != static_cast<ssize_t>(sizeof result)) {
            ADD_FAILURE() << "the unprivileged child reported nothing";
            return std::nullopt;
        }
        if (result == cannot_drop) {
            why_not = "running as root and setresuid to \"nobody\" is refused here";
            return std::nullopt;
        }
        if (result == cannot_reach) {
            why_not = "\"nobody\" cannot reach the temporary directory";
            return std::nullopt;
        }
        return result;
    }

    std::vector<std::string> backups() const {
        std::vector<std::string> names;
        for (const auto& name : home_entries()) {
            if (name.starts_with("settings.json.corrupt-")) {
                names.push_back(name);
            }
        }
        return names;
    }

    std::vector<std::string> temporaries() const {
        std::vector<std::string> names;
        for (const auto& name : home_entries()) {
            if (name.find(".tmp-") != std::string::npos) {
                names.push_back(name);
            }
        }
        return names;
    }
};

// Lowers the largest file this process may write, as a full disk would,
// and ignores the signal that would otherwise end the process. Works for
// root too.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        if (setrlimit(RLIMIT_FSIZE, &lowered) != 0) {
            ADD_FAILURE() << "setrlimit failed";
        }
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, old_handler_);
    }

  private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
};

TEST_F(SettingsStorePosix, FailedWriteLeavesTheOldFileWholeAndNoTemporaryFile) {
    const std::string old_content = R"({"keep": "me", "sync": {"state": "declined"}})";
    write_settings(old_content);
    IoStatus status;
    {
        FileSizeLimit limit(100);  // the new document is longer than that
        status = save_sync_settings(SyncSettings{});
    }
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), std::errc::file_too_large);
    EXPECT_EQ(read_settings(), old_content);
    EXPECT_EQ(home_entries(), Entries{"settings.json"});
    EXPECT_EQ(load_sync_settings().state, SyncState::Declined);
}

TEST_F(SettingsStorePosix, TemporaryFileThatCannotBeCreatedLeavesTheOldFile) {
    write_settings(R"({"keep": 1})");
    ASSERT_EQ(chmod(home_.c_str(), 0555), 0);
    std::string why_not;
    const auto error = save_unprivileged({settings_file()}, why_not);
    chmod(home_.c_str(), 0755);
    if (!error) {
        GTEST_SKIP() << why_not;
    }
    EXPECT_EQ(*error, EACCES);
    EXPECT_EQ(read_settings(), R"({"keep": 1})");
    EXPECT_EQ(home_entries(), Entries{"settings.json"});
}

TEST_F(SettingsStorePosix, TemporaryFileOpenFailureFailsTheSaveForRootToo) {
    // The link leads into a directory that does not exist, so the temporary
    // file beside its target cannot be opened, whoever saves.
    std::filesystem::create_directories(home_);
    std::filesystem::create_symlink("missing/real.json", settings_file());
    const auto status = save_sync_settings(SyncSettings{});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(std::filesystem::read_symlink(settings_file()), "missing/real.json");
    EXPECT_EQ(home_entries(), Entries{"settings.json"});
    EXPECT_EQ(load_sync_settings(), SyncSettings{});
}

TEST_F(SettingsStorePosix, ReadOnlyFileStaysReadOnlyAndTheSaveFails) {
    const std::string old_content = R"({"frozen": true, "sync": {"state": "declined"}})";
    write_settings(old_content);
    ASSERT_EQ(chmod(settings_file().c_str(), 0444), 0);
    std::string why_not;
    const auto error = save_unprivileged({settings_file()}, why_not);
    if (!error) {
        GTEST_SKIP() << why_not;
    }
    EXPECT_EQ(*error, EACCES);
    EXPECT_EQ(read_settings(), old_content);
    struct stat info {};
    ASSERT_EQ(stat(settings_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444U);
    EXPECT_EQ(home_entries(), Entries{"settings.json"});
    EXPECT_EQ(load_sync_settings().state, SyncState::Declined);
}

TEST_F(SettingsStorePosix, ReplacementKeepsTheOwnerAndGroupWhereItMay) {
    write_settings("{}");
    if (geteuid() != 0) {
        // Only root may give a file to another user; as the owner we can
        // only check that nothing changes.
        ASSERT_TRUE(save_sync_settings(SyncSettings{}));
        struct stat info {};
        ASSERT_EQ(stat(settings_file().c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, geteuid());
        return;
    }
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) {
        GTEST_SKIP() << "no user \"nobody\" to own the file";
    }
    ASSERT_EQ(chown(settings_file().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(chmod(settings_file().c_str(), 0640), 0);
    ASSERT_TRUE(save_sync_settings(SyncSettings{}));
    struct stat info {};
    ASSERT_EQ(stat(settings_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, nobody->pw_uid);
    EXPECT_EQ(info.st_gid, nobody->pw_gid);
    EXPECT_EQ(info.st_mode & 07777, 0640U);
    EXPECT_EQ(read_settings(), testing::default_document);
}

TEST_F(SettingsStorePosix, SymbolicLinkStaysAndItsTargetIsReplaced) {
    const auto elsewhere = temp_home_.dir() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directories(home_);
    testing::write_bytes(elsewhere / "real.json", R"({"other": true})");
    // A relative link, reached through a second link, to a file in another
    // directory.
    std::filesystem::create_symlink("../elsewhere/real.json", home_ / "middle.json");
    std::filesystem::create_symlink("middle.json", settings_file());

    ASSERT_TRUE(save_sync_settings(SyncSettings{}));
    EXPECT_TRUE(std::filesystem::is_symlink(settings_file()));
    EXPECT_EQ(std::filesystem::read_symlink(settings_file()), "middle.json");
    EXPECT_EQ(std::filesystem::read_symlink(home_ / "middle.json"), "../elsewhere/real.json");
    EXPECT_TRUE(
        testing::read_bytes(elsewhere / "real.json").starts_with("{\n  \"other\": true,\n"));
    std::vector<std::string> there;
    for (const auto& entry : std::filesystem::directory_iterator(elsewhere)) {
        there.push_back(testing::path_to_utf8(entry.path().filename()));
    }
    EXPECT_EQ(there, Entries{"real.json"});
}

TEST_F(SettingsStorePosix, DanglingSymbolicLinkGetsItsTargetCreated) {
    std::filesystem::create_directories(home_);
    std::filesystem::create_symlink("real.json", settings_file());
    ASSERT_TRUE(save_sync_settings(SyncSettings{}));
    EXPECT_TRUE(std::filesystem::is_symlink(settings_file()));
    EXPECT_EQ(testing::read_bytes(home_ / "real.json"), testing::default_document);
}

TEST_F(SettingsStorePosix, ReplacementKeepsTheFilePermissions) {
    write_settings("{}");
    ASSERT_EQ(chmod(settings_file().c_str(), 0600), 0);
    ASSERT_TRUE(save_sync_settings(SyncSettings{}));
    struct stat info {};
    ASSERT_EQ(stat(settings_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600U);
}

TEST_F(SettingsStorePosix, FileWithoutReadPermissionIsLeftAlone) {
    write_settings(R"({"secret": 1})");
    ASSERT_EQ(chmod(settings_file().c_str(), 0200), 0);
    std::string why_not;
    const auto error = save_unprivileged({settings_file()}, why_not);
    chmod(settings_file().c_str(), 0600);
    if (!error) {
        GTEST_SKIP() << why_not;
    }
    EXPECT_EQ(*error, EACCES);
    EXPECT_EQ(read_settings(), R"({"secret": 1})");
    EXPECT_EQ(home_entries(), Entries{"settings.json"});
}

// Python's json module reads each saved number as the same value as the
// original: the same int, or the same float (json.dumps spells each float
// the shortest way that reads back, so equal text means equal value). One
// Python run checks the whole table.
TEST_F(SettingsStorePosix, PythonReadsEverySavedNumberAsTheOriginal) {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3 is not installed";
    }
    const auto pairs = temp_home_.dir() / "pairs";
    std::filesystem::create_directories(pairs);
    std::string arguments;
    for (const auto& d : testing::number_documents) {
        write_settings(d.file());
        ASSERT_TRUE(save_sync_settings(SyncSettings{})) << d.name;
        EXPECT_EQ(read_settings(), d.saved()) << d.name;
        const auto original = pairs / (std::string(d.name) + ".original");
        const auto saved = pairs / (std::string(d.name) + ".saved");
        testing::write_bytes(original, d.file());
        std::filesystem::copy_file(settings_file(), saved);
        arguments += " '" + original.string() + "' '" + saved.string() + "'";
    }
    const auto script = temp_home_.dir() / "compare.py";
    testing::write_bytes(script,
                         "import json, sys\n"
                         "args = sys.argv[1:]\n"
                         "for original, saved in zip(args[::2], args[1::2]):\n"
                         "    a = json.load(open(original, encoding='utf-8'))\n"
                         "    b = json.load(open(saved, encoding='utf-8'))\n"
                         "    same = list(b) == ['n', 'sync'] and "
                         "json.dumps(a['n']) == json.dumps(b['n'])\n"
                         "    if not same:\n"
                         "        print('different: %s %r %r' % (original, a['n'], b['n']))\n"
                         "print('checked %d' % (len(args) // 2))\n");
    const std::string command = "python3 '" + script.string() + "'" + arguments + " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
        output += buffer;
    }
    EXPECT_EQ(output, "checked " + std::to_string(std::size(testing::number_documents)) + "\n");
}

// Runs `body` on a thread with a small stack, as a caller's worker thread
// (or Windows' one-megabyte main thread) would.
void run_on_small_stack(const std::function<void()>& body) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    const int created =
        pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body));
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(created, 0);
    pthread_join(thread, nullptr);
}

TEST_F(SettingsStorePosix, DeepNestingIsSavedOnASmallStack) {
    struct Case {
        std::size_t depth;
        bool kept;
    };
    // The limit itself (the document object is level 1), just past it, and
    // a small file nested far deeper.
    for (const Case c :
         {Case{512, true}, Case{513, false}, Case{12000, false}, Case{100000, false}}) {
        std::filesystem::remove_all(home_);
        const std::string file = R"({"sync": {"state": "declined"}, "deep": )" +
                                 std::string(c.depth - 1, '[') + std::string(c.depth - 1, ']') +
                                 "}";
        write_settings(file);
        SyncSettings loaded;
        IoStatus status;
        run_on_small_stack([&] {
            loaded = load_sync_settings();
            status = save_sync_settings(loaded);
        });
        ASSERT_TRUE(status) << c.depth;
        EXPECT_EQ(loaded.state, c.kept ? SyncState::Declined : SyncState::Unset) << c.depth;
        const auto saved = tamber::parse_settings_text(read_settings());
        ASSERT_TRUE(saved) << c.depth;
        const auto original = tamber::parse_settings_text(file);
        if (c.kept) {
            ASSERT_TRUE(original);
            EXPECT_EQ((*saved)["deep"], (*original)["deep"]);
            EXPECT_EQ(home_entries(), Entries{"settings.json"});
        } else {
            EXPECT_FALSE(original);
            EXPECT_EQ(read_settings(), testing::default_document);
            EXPECT_EQ(home_entries().size(), 2U) << "the file and its backup";
        }
    }
}

TEST_F(SettingsStorePosix, TemporaryFileOfAnEndedProcessIsRemovedByTheNextSave) {
    write_settings(R"({"keep": 1})");
    // A process id that was just in use and is free now.
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    Child(pid).wait();
    const auto dead = tamber::temporary_sibling(settings_file(), static_cast<unsigned long>(pid));
    testing::write_bytes(dead, R"({"keep": 1})");
    // One whose process still runs stays.
    const pid_t sleeper = fork();
    if (sleeper == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(sleeper, 0);
    Child running(sleeper);
    const auto live =
        tamber::temporary_sibling(settings_file(), static_cast<unsigned long>(sleeper));
    testing::write_bytes(live, "being written");

    ASSERT_TRUE(save_sync_settings(SyncSettings{}));
    EXPECT_FALSE(std::filesystem::exists(dead));
    EXPECT_EQ(testing::read_bytes(live), "being written");
    kill(sleeper, SIGKILL);
    running.wait();
    std::filesystem::remove(live);
    EXPECT_EQ(home_entries(), Entries{"settings.json"});
}

TEST_F(SettingsStorePosix, SaversKilledMidWayLeaveNoTemporaryFileAfterTheNextSave) {
    const std::string other = R"("keep": [1, 2.5, "x"], "big": 123456789012345678901234567890)";
    write_settings("{" + other + "}");
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay_us(100, 4000);
    int rounds_with_leftovers = 0;
    for (int round = 0; round < 400 && (round < 40 || rounds_with_leftovers < 3); ++round) {
        const pid_t pid = fork();
        if (pid == 0) {
            SyncSettings record;
            for (;;) {
                ++record.consecutive_failures;
                (void)save_sync_settings(record);
            }
        }
        ASSERT_GT(pid, 0);
        Child saver(pid);
        usleep(static_cast<useconds_t>(delay_us(random)));
        kill(pid, SIGKILL);
        saver.wait();
        if (!temporaries().empty()) {
            ++rounds_with_leftovers;
        }
    }
    RecordProperty("rounds_with_leftovers", rounds_with_leftovers);

    ASSERT_TRUE(save_sync_settings(SyncSettings{}));
    EXPECT_EQ(temporaries(), Entries{});
    EXPECT_EQ(home_entries(), Entries{"settings.json"});
    const auto document = tamber::parse_settings_text(read_settings());
    ASSERT_TRUE(document);
    const auto expected = tamber::parse_settings_text("{" + other + "}");
    EXPECT_EQ((*document)["keep"], (*expected)["keep"]);
    EXPECT_EQ((*document)["big"], (*expected)["big"]);
    EXPECT_EQ(load_sync_settings(), SyncSettings{});
}

// Sets the process's umask for the life of the object.
class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : saved_(umask(mask)) {}
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;
    ~ScopedUmask() { umask(saved_); }

  private:
    mode_t saved_;
};

struct stat stat_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info;
}

// A file holding no JSON object may still hold a credential (a remote_url
// with a token): its backup is no more readable than the file, whatever the
// umask. The file's group is this process's, so its bits carry over.
TEST_F(SettingsStorePosix, BackupHasTheModeOfTheFileItCopies) {
    const ScopedUmask umask_022(022);
    for (const mode_t mode : {0600, 0640, 0604, 0400}) {
        std::filesystem::remove_all(home_);
        write_settings(R"(remote_url = "https://user:token@example.com/r.git")");
        ASSERT_EQ(chmod(settings_file().c_str(), mode), 0);
        ASSERT_TRUE(save_sync_settings(SyncSettings{})) << std::oct << mode;
        const auto kept = backups();
        ASSERT_EQ(kept.size(), 1U) << std::oct << mode;
        EXPECT_EQ(stat_of(home_ / kept[0]).st_mode & 07777, mode) << std::oct << mode;
    }
}

// Root saving a user's private file: the backup stays the user's and as
// private as the file (root's own umask and group play no part).
TEST_F(SettingsStorePosix, BackupSavedByRootStaysTheOwnersAndPrivate) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can own a file for another user";
    }
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) {
        GTEST_SKIP() << "no user \"nobody\" to own the file";
    }
    const ScopedUmask umask_022(022);
    write_settings("theme = dark");
    ASSERT_EQ(chown(settings_file().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(chmod(settings_file().c_str(), 0600), 0);
    ASSERT_TRUE(save_sync_settings(SyncSettings{}));
    const auto kept = backups();
    ASSERT_EQ(kept.size(), 1U);
    const auto info = stat_of(home_ / kept[0]);
    EXPECT_EQ(info.st_mode & 07777, 0600U);
    EXPECT_EQ(info.st_uid, nobody->pw_uid);
    EXPECT_EQ(info.st_gid, nobody->pw_gid);
    EXPECT_EQ(testing::read_bytes(home_ / kept[0]), "theme = dark");
}

// A damaged file that a save cannot replace gains no backup, however often
// the save is tried (every pull saves twice). The file size limit stands in
// for a full disk and binds root too: the damaged file is small enough to be
// copied, the new document is not.
TEST_F(SettingsStorePosix, SavesThatCannotWriteTheNewFileLeaveNoBackup) {
    write_settings("theme = dark");
    for (int save = 0; save < 3; ++save) {
        IoStatus status;
        {
            FileSizeLimit limit(100);
            status = save_sync_settings(SyncSettings{});
        }
        ASSERT_FALSE(status) << save;
        EXPECT_EQ(status.error(), std::errc::file_too_large);
    }
    EXPECT_EQ(home_entries(), Entries{"settings.json"});
    EXPECT_EQ(read_settings(), "theme = dark");
}

// Root may replace a read-only file, so this runs as "nobody" when run as
// root.
TEST_F(SettingsStorePosix, SavesOfAReadOnlyDamagedFileLeaveNoBackup) {
    write_settings("theme = dark");
    ASSERT_EQ(chmod(settings_file().c_str(), 0444), 0);
    for (int save = 0; save < 3; ++save) {
        std::string why_not;
        const auto error = save_unprivileged({settings_file()}, why_not);
        if (!error) {
            GTEST_SKIP() << why_not;
        }
        EXPECT_EQ(*error, EACCES) << save;
    }
    EXPECT_EQ(home_entries(), Entries{"settings.json"});
    EXPECT_EQ(read_settings(), "theme = dark");
}

// What a load does, run in a child process: a load that waits on a FIFO is
// ended by an alarm, and one that reads without bound runs out of its
// address space (except under the sanitizers, whose shadow memory needs the
// whole address space; there only the bounded read keeps it small).
enum class LoadOutcome { Default, Record, Threw, Killed };

LoadOutcome load_in_child() {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(60);
#ifndef QEL_SANITIZED
        long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) {
                pages = 0;
            }
            std::fclose(statm);
        }
        const rlim_t room =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(getpagesize()) + (rlim_t{512} << 20);
        const rlimit limit{room, room};
        setrlimit(RLIMIT_AS, &limit);
#endif
        try {
            _exit(load_sync_settings() == SyncSettings{} ? 0 : 1);
        } catch (...) {
            _exit(2);
        }
    }
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return LoadOutcome::Killed;
    }
    const int status = Child(pid).wait();
    if (!WIFEXITED(status)) {
        return LoadOutcome::Killed;
    }
    return WEXITSTATUS(status) == 0   ? LoadOutcome::Default
           : WEXITSTATUS(status) == 1 ? LoadOutcome::Record
                                      : LoadOutcome::Threw;
}

// A settings file that holds a record (state "declined") and is padded
// with white space to `size` bytes.
std::string padded_record(std::size_t size) {
    std::string text = R"({"sync": {"state": "declined"}})";
    text.resize(size, ' ');
    return text;
}

// The load reads at most 64 MiB; what never ends, waits for a writer or is
// larger counts as unreadable: the default record, and a save leaves it
// alone.
TEST_F(SettingsStorePosix, LoadReadsABoundedAmountAndNeverWaits) {
    constexpr std::size_t limit = 64 * 1024 * 1024;
    struct Case {
        const char* name;
        std::function<void()> make;
        LoadOutcome load;
    };
    const Case cases[] = {
        {"link to /dev/zero",
         [&] { std::filesystem::create_symlink("/dev/zero", settings_file()); },
         LoadOutcome::Default},
        {"FIFO without a writer", [&] { ASSERT_EQ(mkfifo(settings_file().c_str(), 0600), 0); },
         LoadOutcome::Default},
        {"one byte over the limit", [&] { write_settings(padded_record(limit + 1)); },
         LoadOutcome::Default},
        {"control: at the limit", [&] { write_settings(padded_record(limit)); },
         LoadOutcome::Record},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        c.make();
        EXPECT_EQ(load_in_child(), c.load) << c.name;
        if (c.load == LoadOutcome::Default) {
            EXPECT_FALSE(save_sync_settings(SyncSettings{})) << c.name;
            EXPECT_EQ(home_entries(), Entries{"settings.json"}) << c.name;
        }
    }
}

}  // namespace
}  // namespace qel
