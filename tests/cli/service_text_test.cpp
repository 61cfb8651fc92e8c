// The text `qel-sync service add` writes: unit names, ExecStart= words,
// Task Scheduler arguments and the task itself, each against a literal or
// an independent reading (systemd_exec_words.hpp); the unit names against
// the real systemd-escape in service_test_posix.cpp.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/journal_lines.hpp"
#include "service/service_definition.hpp"
#include "systemd_exec_words.hpp"
#include "service/unit_name.hpp"

namespace qel::cli {
namespace {

struct EscapeCase {
    const char* path;
    const char* escaped;
};

const EscapeCase kEscapes[] = {
    {"/home/me/notes", "home-me-notes"},
    {"/home/me/my notes", "home-me-my\\x20notes"},
    {"/", "-"},
    {"//home//me/notes/", "home-me-notes"},
    {"/home/me/.notes", "home-me-.notes"},
    {"/.notes", "\\x2enotes"},
    {"/home/a-b", "home-a\\x2db"},
    {"/srv/50%/x_y.z:w", "srv-50\\x25-x_y.z:w"},
    {"/home/me/\xc3\xa9t\xc3\xa9", "home-me-\\xc3\\xa9t\\xc3\\xa9"},
    {"/a\\b", "a\\x5cb"},
    {"/tab\there", "tab\\x09here"},
};

TEST(UnitName, EscapesAPathAsSystemdUnitNamesNeedIt) {
    for (const EscapeCase& c : kEscapes) {
        EXPECT_EQ(escaped_unit_path(c.path), c.escaped) << c.path;
    }
}

TEST(ExecStartWord, QuotesForSystemdCommandLines) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "\"plain\""},
        {"my notes", "\"my notes\""},
        {"100%", "\"100%%\""},
        {"$HOME", "\"$$HOME\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"two\nlines", "\"two\\nlines\""},
        {"\x01", "\"\\x01\""},
        {"", "\"\""},
    };
    for (const auto& [word, quoted] : cases) {
        EXPECT_EQ(exec_start_word(word), quoted) << word;
    }
}

TEST(ExecStartWord, ReadsBackAsTheSameWords) {
    const std::vector<std::string> words{"/opt/my tools/qel-sync",
                                         "watch",
                                         "-C",
                                         "/home/me/100% notes",
                                         "--message",
                                         "from $HOME and ${USER}: \"quoted\" 'single'",
                                         ";",
                                         "",
                                         "%i %f",
                                         "ends with \\",
                                         "tab\there, bell\a",
                                         "\xc3\xa9t\xc3\xa9"};
    std::string line;
    for (const std::string& word : words) {
        line += (line.empty() ? "" : " ") + exec_start_word(word);
    }
    const auto read = testing::systemd_exec_words(line);
    ASSERT_TRUE(read) << line;
    EXPECT_EQ(*read, words) << line;
}

TEST(ServiceDropIn, ResetsTheTemplatesCommandAndGivesItsOwn) {
    EXPECT_EQ(service_drop_in({"/usr/bin/qel-sync", "watch", "-C", "/home/me/notes", "--push"}),
              "# Written by `qel-sync service add`; `qel-sync service remove` removes it.\n"
              "[Service]\n"
              "StateDirectory=\n"
              "UnsetEnvironment=QEL_HOME\n"
              "ExecStart=\n"
              "ExecStart=\"/usr/bin/qel-sync\" \"watch\" \"-C\" \"/home/me/notes\" \"--push\"\n");
}

TEST(WindowsArgument, QuotesForCommandLineToArgvW) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"my notes", "\"my notes\""},
        {"C:\\Users\\me\\my notes\\", "\"C:\\Users\\me\\my notes\\\\\""},
        {"C:\\no\\space\\", "C:\\no\\space\\"},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
    };
    for (const auto& [argument, quoted] : cases) {
        EXPECT_EQ(windows_argument(argument), quoted) << argument;
    }
    std::vector<std::string> arguments;
    std::string line;
    for (const auto& [argument, quoted] : cases) {
        arguments.emplace_back(argument);
        line += (line.empty() ? "" : " ") + std::string(quoted);
    }
    EXPECT_EQ(testing::windows_command_line_words(line), arguments) << line;
}

TEST(ScheduledTask, FillsInTheUserAndTheCommand) {
    const std::string xml =
        scheduled_task_xml("PC\\Me & You", "C:\\Programs\\qel-sync\\bin\\qel-sync.exe",
                           {"watch", "-C", "C:\\Users\\me\\my <notes>", "--push"});
    EXPECT_EQ(xml.find("DOMAIN\\user"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("<!--\n  A Windows Task Scheduler task"), std::string::npos) << xml;
    std::size_t users = 0;
    for (std::size_t at = xml.find("<UserId>PC\\Me &amp; You</UserId>"); at != std::string::npos;
         at = xml.find("<UserId>PC\\Me &amp; You</UserId>", at + 1)) {
        ++users;
    }
    EXPECT_EQ(users, 2u) << xml;
    EXPECT_NE(xml.find("<Command>C:\\Programs\\qel-sync\\bin\\qel-sync.exe</Command>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<Arguments>watch -C &quot;C:\\Users\\me\\my &lt;notes&gt;&quot; "
                       "--push</Arguments>"),
              std::string::npos)
        << xml;
}

// Neither a folder separator nor a drive's colon, which no file name (the
// service's home is named alike) may hold.
TEST(ScheduledTask, NameHasNoFolderSeparatorNorColon) {
    EXPECT_EQ(scheduled_task_name("C:-Users-me-my\\x20notes"), "qel-sync C_-Users-me-my_x20notes");
}

TEST(SystemdUnitFor, NamesTheProgramInExecStart) {
    const std::string unit = systemd_unit_for("/opt/my tools/bin/qel-sync");
    EXPECT_NE(unit.find("\nExecStart=\"/opt/my tools/bin/qel-sync\" watch -C %f "),
              std::string::npos)
        << unit;
    EXPECT_EQ(unit.find("/usr/local/bin/qel-sync"), std::string::npos) << unit;
}

TEST(JournalPriority, WarningsErrorsAndInformation) {
    EXPECT_STREQ(journal_priority_prefix("t /n: main not synced: no network\n", true), "<4>");
    EXPECT_STREQ(journal_priority_prefix("t /n: main: stopping after 3 failed syncs in a row "
                                         "(--max-failures)\n",
                                         true),
                 "<3>");
    EXPECT_STREQ(journal_priority_prefix("t /n: main: unchanged at 3f9c2e1\n", false), "");
    EXPECT_STREQ(journal_priority_prefix("t /n: main: pulled 1 commit, at 5e1d2a0; conflicts: "
                                         "'a.md' (edited on both sides)\n",
                                         false),
                 "<4>");
}

}  // namespace
}  // namespace qel::cli
