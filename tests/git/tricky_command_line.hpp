#pragma once

// The round trip every Windows command line must survive: the tricky
// arguments, all in one line and each alone, split back by a program's
// runtime into exactly what was passed.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qel_sync/text/utf16.hpp>

#include <qel_sync/git/run_git.hpp>

#include "process/windows_command_line.hpp"
#include "tricky_arguments.hpp"

namespace qel::testing {

template <class Split>
void expect_tricky_arguments_split_back(Split&& split) {
    std::vector<GitArg> args;
    std::vector<std::wstring> expected{L"git"};
    for (const std::string_view argument : kTrickyArguments) {
        args.emplace_back(argument);
        expected.push_back(utf8_to_utf16_lossy(argument));
    }
    const std::optional<std::wstring> line = build_command_line("git", args);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(split(*line), expected);

    // Alone, an argument is also the last one, where a trailing backslash run
    // meets the end of the line rather than a separator.
    for (const std::string_view argument : kTrickyArguments) {
        const GitArg arg(argument);
        const std::optional<std::wstring> alone = build_command_line("git", {&arg, 1});
        ASSERT_TRUE(alone.has_value());
        EXPECT_EQ(split(*alone), (std::vector<std::wstring>{L"git", utf8_to_utf16_lossy(argument)}))
            << "command line: " << ::testing::PrintToString(*alone);
    }
}

}  // namespace qel::testing
