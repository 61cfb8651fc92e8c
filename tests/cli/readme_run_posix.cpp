#include "readme_run_posix.hpp"

#include <fstream>

#include "sync_fixtures/fixture_failure.hpp"
#include "sync_fixtures/native_text.hpp"

namespace qel::testing {

std::vector<ReadmeExample> readme_section_examples(const std::string& heading) {
    std::ifstream in(QEL_README);
    if (!in) {
        fail_test("cannot read " QEL_README);
    }
    std::vector<ReadmeExample> examples;
    bool inside = false;
    bool in_example = false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("## ")) {
            inside = line == heading;
            continue;
        }
        if (!inside) {
            continue;
        }
        if (!line.starts_with("    ")) {
            in_example = false;
            continue;
        }
        const std::string text = line.substr(4);
        if (text.starts_with("$ ")) {
            examples.push_back({text.substr(2), {}});
            in_example = true;
        } else if (in_example) {
            examples.back().output.push_back(text);
        }
    }
    return examples;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

std::string with_readme_home(std::string text, const std::string& home) {
    for (std::size_t at = text.find(home); at != std::string::npos; at = text.find(home, at)) {
        text.replace(at, home.size(), "/home/me");
    }
    return text;
}

ChildOutput shell(const std::string& command) {
    ChildRun run = run_captured(*find_on_path("bash"), {"-c", command});
    if (!run.output) {
        fail_test("cannot start bash: " + run.start_error);
    }
    return *std::move(run.output);
}

void shell_ok(const std::string& command) {
    const ChildOutput run = shell(command);
    if (run.exit_code != 0) {
        fail_test("`" + command + "` failed: " + run.out + run.err);
    }
}

ReadmePerson::ReadmePerson(const std::filesystem::path& home)
    : home_("HOME", home.native()),
      qel_home_("QEL_HOME", std::nullopt),
      data_home_("XDG_DATA_HOME", std::nullopt),
      state_home_("XDG_STATE_HOME", std::nullopt),
      global_config_("GIT_CONFIG_GLOBAL", utf8_to_native("/dev/null")),
      system_config_("GIT_CONFIG_NOSYSTEM", utf8_to_native("1")),
      author_("GIT_AUTHOR_NAME", utf8_to_native("Me")),
      author_mail_("GIT_AUTHOR_EMAIL", utf8_to_native("me@example.org")),
      committer_("GIT_COMMITTER_NAME", utf8_to_native("Me")),
      committer_mail_("GIT_COMMITTER_EMAIL", utf8_to_native("me@example.org")) {}

}  // namespace qel::testing
