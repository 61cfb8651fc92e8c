// `qel-sync service` with Task Scheduler, as far as Wine shows it: Wine has
// no Task Scheduler that registers and starts a task, so schtasks.exe is a
// stand-in first on PATH (manager_standin_win32.cpp) that logs its
// arguments and keeps the task file it is given. What real Windows would
// make of the task file is checked against the schema's rules by
// contrib_generated_task_is_well_formed; here, what the tool asks of
// schtasks, and the task's command line read back by Windows' own rules
// (CommandLineToArgvW).

#include <gtest/gtest.h>

#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <qel_sync/text/utf16.hpp>

#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/fixture_process.hpp"
#include "sync_fixtures/native_text.hpp"
#include "tool_test_support.hpp"

namespace qel::testing {
namespace {

namespace fs = std::filesystem;

// The text between <tag> and </tag>, XML entities undone.
std::string element(const std::string& xml, const std::string& tag) {
    const std::size_t open = xml.find("<" + tag + ">");
    const std::size_t close = xml.find("</" + tag + ">");
    if (open == std::string::npos || close == std::string::npos) {
        ADD_FAILURE() << "no <" << tag << "> in " << xml;
        return {};
    }
    std::string text = xml.substr(open + tag.size() + 2, close - open - tag.size() - 2);
    const std::pair<const char*, const char*> entities[] = {
        {"&quot;", "\""}, {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
    for (const auto& [entity, character] : entities) {
        for (std::size_t at = text.find(entity); at != std::string::npos;
             at = text.find(entity, at + 1)) {
            text.replace(at, std::string(entity).size(), character);
        }
    }
    return text;
}

// `command_line` split as a program's C runtime splits it.
std::vector<std::string> windows_words(const std::string& command_line) {
    int count = 0;
    const std::wstring wide = utf8_to_utf16_lossy("program " + command_line);
    wchar_t** words = CommandLineToArgvW(wide.c_str(), &count);
    std::vector<std::string> out;
    for (int i = 1; words != nullptr && i < count; ++i) {
        out.push_back(utf16_to_utf8_lossy(words[i]));
    }
    LocalFree(words);
    return out;
}

// A user of their own: %LOCALAPPDATA%, the account, the stand-in schtasks
// first on PATH, and a working copy whose path holds a space.
class TaskSandbox {
  public:
    TaskSandbox() {
        fs::create_directories(local());
        fs::create_directories(repos_.root() / "bin");
        fs::copy_file(QEL_MANAGER_STANDIN, repos_.root() / "bin" / "schtasks.exe");
    }

    const BehindRepos& repos() const { return repos_; }
    fs::path local() const { return repos_.root() / "local app data"; }
    fs::path log() const { return repos_.root() / "schtasks.log"; }
    std::vector<std::string> logged() const {
        return fs::exists(log()) ? lines_of(read_bytes(log())) : std::vector<std::string>{};
    }
    // The task file the stand-in kept, as text.
    std::string task_xml() const {
        const std::string bytes = read_bytes(fs::path(log().native() + L".xml"));
        EXPECT_TRUE(bytes.starts_with("\xff\xfe")) << "no UTF-16 byte order mark";
        std::wstring wide;
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                                (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        }
        return utf16_to_utf8_lossy(wide);
    }

  private:
    TemporaryHome home_;
    BehindRepos repos_;
    // No QEL_HOME: the service's home is found by the working copy.
    ScopedEnvVar qel_home_{"QEL_HOME", std::nullopt};
    ScopedEnvVar local_{"LOCALAPPDATA", local().native()};
    ScopedEnvVar domain_{"USERDOMAIN", utf8_to_native("PC")};
    ScopedEnvVar user_{"USERNAME", utf8_to_native("me")};
    ScopedEnvVar log_{"QEL_TEST_MANAGER_LOG", log().native()};
    // schtasks /end fails when the task does not run, as after a logon.
    ScopedEnvVar fail_{"QEL_TEST_MANAGER_FAIL", utf8_to_native("/end")};
    ScopedEnvVar path_{"PATH", (repos_.root() / "bin").native() + L";" +
                                   utf8_to_native(get_env_text("PATH").value_or(""))};
};

TEST(TaskAdd, RegistersTheTaskFileRunsItAndListsTheWorkingCopy) {
    TaskSandbox box;
    const std::string worktree = box.repos().worktree_arg();
    const ChildOutput added =
        run_tool({"service", "add", "-C", worktree, "--every", "10m", "--message", "50% \"done\""});
    ASSERT_EQ(added.exit_code, 0u) << added.out << added.err;
    const std::vector<std::string> calls = box.logged();
    ASSERT_EQ(calls.size(), 3u) << added.out;
    // /create /xml <file> /tn <name> /f, then the task ended (it may run
    // with an older command line) and run.
    const std::string create_prefix = "/create /xml ";
    ASSERT_TRUE(calls[0].starts_with(create_prefix)) << calls[0];
    const std::size_t tn = calls[0].find(" /tn qel-sync ");
    ASSERT_NE(tn, std::string::npos) << calls[0];
    ASSERT_TRUE(calls[0].ends_with(" /f")) << calls[0];
    const std::string name = calls[0].substr(tn + 5, calls[0].size() - tn - 5 - 3);
    EXPECT_EQ(name.find('\\'), std::string::npos) << "a folder in Task Scheduler: " << name;
    EXPECT_EQ(calls[1], "/end /tn " + name);
    EXPECT_EQ(calls[2], "/run /tn " + name);

    const std::string xml = box.task_xml();
    EXPECT_EQ(element(xml, "UserId"), "PC\\me") << xml;
    EXPECT_TRUE(fs::equivalent(fs::path(utf8_to_native(element(xml, "Command"))), tool_program()))
        << element(xml, "Command");
    const std::vector<std::string> words = windows_words(element(xml, "Arguments"));
    ASSERT_EQ(words.size(), 10u) << element(xml, "Arguments");
    EXPECT_EQ((std::vector<std::string>(words.begin(), words.begin() + 3)),
              (std::vector<std::string>{"watch", "-C", words[2]}));
    EXPECT_EQ(fs::path(utf8_to_native(words[2])).make_preferred(), box.repos().worktree())
        << words[2];
    EXPECT_EQ((std::vector<std::string>(words.begin() + 3, words.begin() + 8)),
              (std::vector<std::string>{"--push", "--every", "10m", "--message", "50% \"done\""}));
    EXPECT_EQ(words[8], "--home");
    // The service's home, under the user's own local data, made by add.
    const fs::path home = fs::path(utf8_to_native(words[9]));
    EXPECT_EQ(home.parent_path(), box.local() / "qel-sync" / "state") << words[9];
    EXPECT_TRUE(fs::is_directory(home));
    EXPECT_FALSE(fs::exists(home / "task.xml")) << "the task file is left behind";

    // status finds the service's home by the working copy alone.
    const ChildOutput status = run_tool({"status", "-C", worktree});
    ASSERT_EQ(status.exit_code, 0u) << status.err;
    EXPECT_NE(status.out.find(path_to_utf8(home / "settings.json")), std::string::npos)
        << status.out;

    fs::remove(box.log());
    const ChildOutput listed = run_tool({"service", "list"});
    ASSERT_EQ(listed.exit_code, 0u) << listed.err;
    EXPECT_EQ(box.logged(), (std::vector<std::string>{"/query /tn " + name + " /fo LIST"}));

    fs::remove(box.log());
    const ChildOutput removed = run_tool({"service", "remove", "-C", worktree});
    ASSERT_EQ(removed.exit_code, 0u) << removed.err;
    EXPECT_EQ(box.logged(),
              (std::vector<std::string>{"/end /tn " + name, "/delete /tn " + name + " /f"}));
    EXPECT_TRUE(fs::is_directory(home)) << "the record went with the task";
}

TEST(TaskAdd, SaysSoWhenSchtasksIsNotOnPath) {
    TaskSandbox box;
    // git alone (Wine's own schtasks.exe is in its system folder).
    const std::optional<fs::path> git = find_on_path("git");
    ASSERT_TRUE(git);
    ScopedEnvVar path("PATH", git->parent_path().native());
    const ChildOutput added = run_tool({"service", "add", "-C", box.repos().worktree_arg()});
    EXPECT_EQ(added.exit_code, 1u) << added.out;
    EXPECT_NE(added.err.find("schtasks.exe is not on PATH"), std::string::npos) << added.err;
    EXPECT_TRUE(box.logged().empty());
}

}  // namespace
}  // namespace qel::testing
