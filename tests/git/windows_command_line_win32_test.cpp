// The quoting checked against the system's own splitter.

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// After windows.h, which it depends on.
#include <shellapi.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <qel_sync/git/run_git.hpp>

#include "process/windows_command_line.hpp"
#include "tricky_command_line.hpp"

namespace qel {
namespace {

std::vector<std::wstring> system_split(const std::wstring& line) {
    int count = 0;
    const std::unique_ptr<LPWSTR, decltype(&LocalFree)> argv(
        CommandLineToArgvW(line.c_str(), &count), &LocalFree);
    if (!argv) {
        ADD_FAILURE() << "CommandLineToArgvW failed: " << GetLastError();
        return {};
    }
    return std::vector<std::wstring>(argv.get(), argv.get() + count);
}

TEST(WindowsCommandLineOnWindows, CommandLineToArgvWSplitsEveryTrickyArgumentBack) {
    testing::expect_tricky_arguments_split_back(system_split);
}

TEST(WindowsCommandLineOnWindows, PathKeepsItsNativeFormEvenWhenNotValidUnicode) {
    // A lone surrogate is a legal NTFS name but has no UTF-8 form; converting
    // the path through text would lose it.
    const std::wstring native = std::wstring(L"dir \xD800 x") + L"\\";
    const std::filesystem::path path(native);
    const GitArg arg(path);
    EXPECT_EQ(argument_to_utf16(arg), native);
    const std::optional<std::wstring> line = build_command_line("git", {&arg, 1});
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(system_split(*line), (std::vector<std::wstring>{L"git", native}));
}

}  // namespace
}  // namespace qel
