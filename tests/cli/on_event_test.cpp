// --on-event end to end on both platforms: a watch whose fetch is refused
// for credentials (the fake git) runs the stand-in hook once, with the
// event in its variables and as one JSON object on its standard input.
// The desktop is kept out (--no-notify): what reaches it is shown on Linux
// with a bus of the tests' own (notify_test_posix.cpp).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "background_process.hpp"
#include "fake_git/fake_git_fixture.hpp"
#include "sync_fixtures/fixture_test.hpp"
#include "sync_fixtures/native_text.hpp"
#include "sync_fixtures/temp_dir.hpp"
#include "sync_fixtures/temporary_home.hpp"
#include "tool_test_support.hpp"

namespace qel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr auto kPatience = 60s;

template <typename Condition>
bool wait_for(const Condition& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

TEST(ToolOnEventFakeGit, AFailureThatNeedsAPersonRunsTheHookOnceWithTheEvent) {
    run_fixture_test([] {
        const TemporaryHome home;
        const UniqueTempDir dir("qel-cli-event-");
        FakeGitDir git(
            "stderr fatal: Authentication failed for 'https://example.org/notes.git/'\\n\n"
            "exit 128\n");
        const fs::path record = dir.path() / "event.json";
        const fs::path out = dir.path() / "watch.out";
        const fs::path err = dir.path() / "watch.err";
        const std::string worktree = path_to_utf8(dir.path());
        BackgroundProcess watch(
            tool_program(),
            {"watch", "-C", worktree, "main", "--every", "1h", "--no-notify", "--on-event",
             QEL_HOOK_PROBE, "--on-event-arg", "event", "--on-event-arg", path_to_utf8(record)},
            out, err);
        ASSERT_TRUE(wait_for([&] { return fs::exists(record); })) << read_bytes(err);
        const json got = json::parse(read_bytes(record));
        // git's words, and what the person can do about them.
        const std::string words =
            "fatal: Authentication failed for 'https://example.org/notes.git/'; the remote asks "
            "for credentials and qel-sync never prompts: set up a credential helper (git config "
            "--global credential.helper) that holds them, or use an SSH key";
        EXPECT_EQ(got["env"], json({{"QEL_SYNC_EVENT", "needs-person"},
                                    {"QEL_SYNC_EVENT_FILE", ""},
                                    {"QEL_SYNC_EVENT_DETAIL", words},
                                    {"QEL_SYNC_WORKTREE", worktree},
                                    {"QEL_SYNC_BRANCH", "main"}}));
        EXPECT_EQ(fs::path(utf8_to_native(got["cwd"].get<std::string>())), dir.path());
        const std::string input = got["stdin"].get<std::string>();
        ASSERT_TRUE(input.ends_with("}\n")) << input;
        ASSERT_EQ(input.find('\n'), input.size() - 1) << input;
        json object = json::parse(input);
        ASSERT_TRUE(object["time"].is_string()) << input;
        const std::string time = object["time"].get<std::string>();
        EXPECT_TRUE(time.size() == 20 && time[4] == '-' && time[10] == 'T' && time[19] == 'Z')
            << time;
        object.erase("time");
        EXPECT_EQ(object, json({{"event", "needs-person"},
                                {"file", ""},
                                {"detail", words},
                                {"worktree", worktree},
                                {"branch", "main"}}));

        // A retry meets the same refusal: its line, and no second run.
        fs::remove(record);
        const std::size_t before = lines_of(read_bytes(err)).size();
        const ChildOutput asked = run_tool({"sync-now"});
        ASSERT_EQ(asked.exit_code, 0u) << asked.err;
        ASSERT_TRUE(wait_for([&] { return lines_of(read_bytes(err)).size() > before; }))
            << read_bytes(err);
        watch.request_stop();
        ASSERT_TRUE(watch.wait_for_exit(kPatience).has_value());
        EXPECT_FALSE(fs::exists(record)) << "the hook ran again at a retry";
    });
}

}  // namespace
}  // namespace qel::testing
