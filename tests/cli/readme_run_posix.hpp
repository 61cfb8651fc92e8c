#pragma once

// What the README example tests share: the examples of one section read
// from the README, bash to run them in, and a home of the README's own
// person ("/home/me" in the README) for the duration of a test. POSIX
// only: the examples are shell command lines.

#include <filesystem>
#include <string>
#include <vector>

#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/fixture_process.hpp"

namespace qel::testing {

struct ReadmeExample {
    std::string command;
    std::vector<std::string> output;
};

// The "$ " lines of the section's indented blocks ("## <title>" as written)
// and the indented lines right after each; an indented block without a
// "$ " line (a file's content shown) belongs to no example.
std::vector<ReadmeExample> readme_section_examples(const std::string& heading);

// `lines`, each ended by a line feed.
std::string joined(const std::vector<std::string>& lines);

// `text` with every `home` written as the README's "/home/me".
std::string with_readme_home(std::string text, const std::string& home);

// `command` run by bash; a failure to start it ends the test.
ChildOutput shell(const std::string& command);
// As shell, and a command that fails ends the test with its output.
void shell_ok(const std::string& command);

// The README's person: HOME is `home`, the tool's homes and the per-user
// state are the defaults under it, git reads no global or system
// configuration and commits as "Me <me@example.org>".
class ReadmePerson {
  public:
    explicit ReadmePerson(const std::filesystem::path& home);

  private:
    ScopedEnvVar home_;
    ScopedEnvVar qel_home_;
    ScopedEnvVar data_home_;
    ScopedEnvVar state_home_;
    ScopedEnvVar global_config_;
    ScopedEnvVar system_config_;
    ScopedEnvVar author_;
    ScopedEnvVar author_mail_;
    ScopedEnvVar committer_;
    ScopedEnvVar committer_mail_;
};

}  // namespace qel::testing
