#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <memory>

#include <qel_sync/text/utf16.hpp>

#include "command_line/arguments.hpp"

namespace qel::cli {

namespace {

struct LocalFreeDeleter {
    void operator()(wchar_t** p) const { ::LocalFree(p); }
};

}  // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    int count = 0;
    const std::unique_ptr<wchar_t*, LocalFreeDeleter> wide(
        ::CommandLineToArgvW(::GetCommandLineW(), &count));
    std::vector<std::string> args;
    if (!wide) {
        // Without the wide form, the ANSI arguments are the best there is.
        return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    }
    for (int i = 1; i < count; ++i) {
        // A lone surrogate becomes U+FFFD, as Windows' own converter makes it.
        args.push_back(utf16_to_utf8_lossy(wide.get()[i]));
    }
    return args;
}

std::filesystem::path path_from_argument(const std::string& text) {
    return std::filesystem::path(utf8_to_utf16_lossy(text));
}

std::string path_as_text(const std::filesystem::path& path) {
    return utf16_to_utf8_lossy(path.native());
}

}  // namespace qel::cli
