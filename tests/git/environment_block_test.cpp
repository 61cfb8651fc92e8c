/*
 * Checks how changes are applied to a list of "NAME=value" entries, and which changes are refused
 * as impossible. The first part compares whole lists from a table, so the order of the entries
 * counts as well as their content; the second passes lists of changes to the check alone.
 */
#include "process/environment_block.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace qel {
namespace {

using Entries = std::vector<std::string>;
using Change = NativeEnvironmentChange<char>;

// The base list is taken by value, so each case's own entries stay as they were written. Names are
// compared with case unless the caller asks otherwise.
Entries changed(Entries base, const std::vector<Change>& changes, bool ignore_case = false) {
    return changed_environment<char>(std::move(base), std::span<const Change>(changes),
                                     ignore_case);
}

struct ChangeCase {
    const char* what;
    Entries base;
    std::vector<Change> changes;
    bool ignore_case;
    Entries expected;
};

// A variable that is set moves to the end: PATH=/opt lands after B=2 although PATH=/bin stood
// before it. The name ends at the first equals sign after its first character, so "=C:=C:\work"
// has the name "=C:" and survives the removal of C.
TEST(EnvironmentBlock, AppliesEachChangeToACopyOfTheEntries) {
    const std::vector<ChangeCase> cases = {
        {"a set variable replaces the inherited one",
         {"A=1", "PATH=/bin", "B=2"},
         {{"PATH", "/opt"}},
         false,
         {"A=1", "B=2", "PATH=/opt"}},
        {"a removal takes the variable out",
         {"A=1", "GIT_DIR=/elsewhere/.git", "B=2"},
         {{"GIT_DIR", std::nullopt}},
         false,
         {"A=1", "B=2"}},
        {"removing a variable that is not there changes nothing",
         {"A=1"},
         {{"GIT_WORK_TREE", std::nullopt}},
         false,
         {"A=1"}},
        {"the last change to a name wins, a removal then a setting",
         {"A=1", "X=old"},
         {{"X", std::nullopt}, {"X", "new"}},
         false,
         {"A=1", "X=new"}},
        {"the last change to a name wins, a setting then a removal",
         {"A=1"},
         {{"X", "new"}, {"X", std::nullopt}},
         false,
         {"A=1"}},
        {"a name is not a prefix of a longer one",
         {"GIT_DIRX=1", "GIT_DIR=2"},
         {{"GIT_DIR", std::nullopt}},
         false,
         {"GIT_DIRX=1"}},
        {"POSIX names differ in case",
         {"git_dir=1"},
         {{"GIT_DIR", std::nullopt}},
         false,
         {"git_dir=1"}},
        {"Windows names do not",
         {"Git_Dir=1", "Path=C:\\bin"},
         {{"GIT_DIR", std::nullopt}, {"PATH", "D:\\bin"}},
         true,
         {"PATH=D:\\bin"}},
        {"a drive's directory entry keeps its leading equals sign in its name",
         {"=C:=C:\\work", "C=1"},
         {{"C", std::nullopt}},
         true,
         {"=C:=C:\\work"}},
        {"an empty value is a value", {"A=1"}, {{"A", ""}}, false, {"A="}},
    };
    for (const ChangeCase& c : cases) {
        EXPECT_EQ(changed(c.base, c.changes, c.ignore_case), c.expected) << c.what;
    }
}

TEST(EnvironmentBlock, RefusesChangesNoEnvironmentCanHold) {
    // The explicit lengths keep the zero byte inside the string, which would otherwise end at it.
    // The last list starts with a valid change, so a check that stops after the first one fails
    // here.
    const std::vector<EnvironmentChange> bad[] = {
        {{"", "x"}},
        {{"A=B", "x"}},
        {{std::string("A\0B", 3), std::nullopt}},
        {{"A", std::string("x\0y", 3)}},
        {{"GOOD", "1"}, {"", std::nullopt}},
    };
    for (const auto& changes : bad) {
        EXPECT_EQ(check_environment_changes(changes), std::errc::invalid_argument);
    }
    // An equals sign is refused in a name but allowed in a value, since only the first one
    // separates the two.
    const std::vector<EnvironmentChange> good = {{"A", "x=y"}, {"B", ""}, {"C", std::nullopt}};
    EXPECT_FALSE(check_environment_changes(good));
}

}  // namespace
}  // namespace qel
