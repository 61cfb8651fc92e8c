#pragma once

// Builds a Windows command line that CommandLineToArgvW and the C runtime
// split back into exactly the given arguments.

#include <string>
#include <vector>

namespace qel::testing {

std::wstring quote_windows_argument(const std::wstring& arg);
std::wstring windows_command_line(const std::vector<std::wstring>& argv);

}  // namespace qel::testing
