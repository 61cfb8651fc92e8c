// Whether git must be asked for core.sshCommand: only a configuration file
// that spells the key (in any case), includes another file or cannot be
// read can set it; and only files that git reads for certain are looked at.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "rounds/ssh_command_scan.hpp"
#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/native_text.hpp"
#include "sync_fixtures/temp_dir.hpp"
#include "sync_fixtures/test_lock.hpp"

namespace qel::cli {
namespace {

namespace fs = std::filesystem;

TEST(SshCommandScan, OnlyFilesThatMayNameTheCommandSendUsToGit) {
    const testing::UniqueTempDir dir("qel-ssh-scan-");
    const fs::path plain = dir.path() / "plain";
    testing::write_bytes(plain, "[user]\n\tname = Me\n[core]\n\tautocrlf = false\n");
    const fs::path missing = dir.path() / "missing";
    const struct {
        const char* name;
        std::optional<std::string> content;  // nothing: a directory
        SshCommandScan expected;
    } cases[] = {
        {"set", "[core]\n\tsshCommand = ssh -i ~/.ssh/deploy\n", SshCommandScan::AskGit},
        {"set_in_other_case", "[CORE]\n  SSHCOMMAND=ssh\n", SshCommandScan::AskGit},
        {"in_a_subsection_form", "[core \"x\"]\n\tsshcommand = ssh\n", SshCommandScan::AskGit},
        {"include", "[include]\n\tpath = ~/.gitconfig.local\n", SshCommandScan::AskGit},
        {"include_if", "[includeIf \"gitdir:~/work/\"]\n\tpath = work\n", SshCommandScan::AskGit},
        {"unreadable_directory", std::nullopt, SshCommandScan::AskGit},
        {"other_keys_only", "[core]\n\teditor = vi\n[remote \"origin\"]\n\turl = x\n",
         SshCommandScan::None},
    };
    for (const auto& c : cases) {
        const fs::path file = dir.path() / c.name;
        if (c.content) {
            testing::write_bytes(file, *c.content);
        } else {
            fs::create_directories(file);
        }
        EXPECT_EQ(scan_for_ssh_command({missing, plain, file}), c.expected) << c.name;
    }
    EXPECT_EQ(scan_for_ssh_command({missing, plain}), SshCommandScan::None);
}

TEST(SshCommandScan, ConfigurationFromTheEnvironmentOrALinkedWorktreeIsLeftToGit) {
    const testing::TestLock lock;
    const testing::UniqueTempDir dir("qel-ssh-files-");
    const fs::path copy = dir.path() / "copy";
    fs::create_directories(copy / ".git");
    const testing::ScopedEnvVar home("HOME", (dir.path() / "home").native());
    const testing::ScopedEnvVar xdg("XDG_CONFIG_HOME", std::nullopt);
    const testing::ScopedEnvVar system("GIT_CONFIG_SYSTEM",
                                       testing::utf8_to_native("/nonexistent/system"));
    const testing::ScopedEnvVar global("GIT_CONFIG_GLOBAL", std::nullopt);
    const testing::ScopedEnvVar nosystem("GIT_CONFIG_NOSYSTEM", std::nullopt);
    testing::ScopedEnvVar parameters("GIT_CONFIG_PARAMETERS", std::nullopt);

    const auto files = git_config_files(copy);
    ASSERT_TRUE(files.has_value());
    const std::vector<fs::path> expected = {
        "/nonexistent/system", dir.path() / "home" / ".config" / "git" / "config",
        dir.path() / "home" / ".gitconfig", copy / ".git" / "config",
        copy / ".git" / "config.worktree"};
    EXPECT_EQ(*files, expected);

    parameters.set(testing::utf8_to_native("'core.sshcommand'='ssh -v'"));
    EXPECT_FALSE(git_config_files(copy).has_value());
    parameters.set(std::nullopt);

    const fs::path linked = dir.path() / "linked";
    fs::create_directories(linked);
    testing::write_bytes(linked / ".git", "gitdir: /elsewhere/.git/worktrees/linked\n");
    EXPECT_FALSE(git_config_files(linked).has_value());
}

}  // namespace
}  // namespace qel::cli
