#include "fake_git/fake_git_fixture.hpp"

#include <charconv>
#include <optional>
#include <thread>

#include "fake_git/script.hpp"
#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/fixture_failure.hpp"
#include "sync_fixtures/quoted_form.hpp"

#ifndef QEL_FAKE_GIT_PROGRAM
#error "QEL_FAKE_GIT_PROGRAM must name the built fake git"
#endif

namespace qel::testing {

std::filesystem::path fake_git_program() {
    return std::filesystem::path(QEL_FAKE_GIT_PROGRAM);
}

std::string script_text(std::string_view bytes) {
    return fake_git::escape_script_text(bytes);
}

// PATH already names the directory before the program and script are in it, so git can be started
// only once the constructor has finished.
FakeGitDir::FakeGitDir(std::string_view script)
    : dir_("qel-fake-git-"), path_var_("PATH", dir_.path().native()) {
    std::error_code error;
    std::filesystem::copy_file(fake_git_program(), executable(), error);
    if (error) {
        fail_test("cannot copy the fake git " + quote_path(fake_git_program()) + ": " +
                  error.message());
    }
    set_script(script);
}

void FakeGitDir::set_script(std::string_view script) {
    write_bytes(path() / std::string(fake_git::kScriptFileName), script);
}

std::filesystem::path FakeGitDir::executable() const {
    std::filesystem::path name("git");
    // The += joins without a separator, and an empty extension leaves plain "git".
    name += fake_git_program().extension();  // ".exe" on Windows
    return path() / name;
}

bool FakeGitDir::has_file(std::string_view name) const {
    std::error_code error;
    return std::filesystem::exists(path() / std::filesystem::path(std::string(name)), error);
}

std::string FakeGitDir::read_file(std::string_view name) const {
    return read_bytes(path() / std::filesystem::path(std::string(name)));
}

// NUL ends each argument rather than separating them, so an empty argument survives: "a", NUL,
// NUL, "b", NUL gives "a", "" and "b". Bytes after the last NUL are not returned.
std::vector<std::string> FakeGitDir::recorded_args(std::string_view name) const {
    const std::string bytes = read_file(name);
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t nul = bytes.find('\0'); nul != std::string::npos;
         nul = bytes.find('\0', start)) {
        args.push_back(bytes.substr(start, nul - start));
        start = nul + 1;
    }
    return args;
}

// Each record is a decimal count followed by that many arguments, every field ended by NUL: "2",
// "push", "origin" is one command. The count is what separates one run from the next.
std::vector<std::vector<std::string>> FakeGitDir::recorded_commands(std::string_view name) const {
    const std::string bytes = read_file(name);
    std::vector<std::vector<std::string>> commands;
    std::size_t at = 0;
    // Returns the field at `at` and moves past its NUL; without a NUL ahead it returns nothing and
    // leaves `at` alone.
    const auto next_field = [&]() -> std::optional<std::string> {
        const std::size_t end = bytes.find('\0', at);
        if (end == std::string::npos) {
            return std::nullopt;
        }
        std::string field = bytes.substr(at, end - at);
        at = end + 1;
        return field;
    };
    while (at < bytes.size()) {
        const std::optional<std::string> count = next_field();
        std::size_t n = 0;
        if (!count ||
            std::from_chars(count->data(), count->data() + count->size(), n).ec != std::errc()) {
            fail_test("malformed record in " + std::string(name));
        }
        std::vector<std::string> args;
        // A count of 0 adds an empty list, so a run without arguments still shows up as a command.
        for (std::size_t i = 0; i < n; ++i) {
            std::optional<std::string> arg = next_field();
            if (!arg) {
                fail_test("record cut short in " + std::string(name));
            }
            args.push_back(std::move(*arg));
        }
        commands.push_back(std::move(args));
    }
    return commands;
}

std::optional<std::uint32_t> FakeGitDir::recorded_pid(std::string_view name) const {
    // Asked first because read_file ends the test on a missing file, while here that only means no
    // id yet.
    if (!has_file(name)) {
        return std::nullopt;
    }
    const std::string text = read_file(name);
    std::uint32_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    // The digits must fill the whole file: an empty file, or "123" followed by a line break, gives
    // no id.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return pid;
}

std::optional<std::uint32_t> FakeGitDir::grandchild_pid() const {
    return recorded_pid(fake_git::kGrandchildPidFileName);
}

bool FakeGitDir::end_if_running_here(std::uint32_t pid) const {
    // The path of this directory's own copy is what identifies the process, so a git running from
    // elsewhere does not match.
    return end_process_running(pid, executable());
}

PathWithoutGit::PathWithoutGit() : dir_("qel-no-git-"), path_var_("PATH", dir_.path().native()) {}

bool process_gone_within(std::uint32_t pid, std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!process_is_gone(pid)) {
        // The process is checked before the clock, so a `wait` of zero still gets one look, and a
        // process that ends during the last sleep is still reported as gone.
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace qel::testing
