/*
 * Starts a program with CreateProcessW and ends it with TerminateProcess, holding one process
 * handle from the start until the destructor closes it.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "caller_process.hpp"

namespace qel::testing {

struct CallerProcess::State {
    HANDLE process = nullptr;
};

CallerProcess::CallerProcess(const std::filesystem::path& program)
    : state_(std::make_unique<State>()) {
    // CreateProcessW may write into the command line, hence a buffer of our own; the quotes keep a
    // path with spaces in one argument.
    std::wstring command_line = L"\"" + program.native() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    const BOOL ok = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                                     0, nullptr, nullptr, &startup, &info);
    EXPECT_TRUE(ok) << "cannot start the caller: error " << ::GetLastError();
    if (ok) {
        ::CloseHandle(info.hThread);
        state_->process = info.hProcess;
    }
}

CallerProcess::~CallerProcess() {
    kill();
    if (state_->process != nullptr) {
        ::CloseHandle(state_->process);
    }
}

bool CallerProcess::started() const {
    return state_->process != nullptr;
}

void CallerProcess::kill() {
    // The handle stays open after a kill, so the destructor's second call still means the same,
    // already ended process.
    if (state_->process == nullptr) {
        return;
    }
    ::TerminateProcess(state_->process, 1);
    ::WaitForSingleObject(state_->process, INFINITE);
}

}  // namespace qel::testing
