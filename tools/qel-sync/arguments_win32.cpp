#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <memory>

#include "arguments.hpp"

namespace qel::cli {

namespace {

std::string to_utf8(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    // Without WC_ERR_INVALID_CHARS a lone surrogate becomes U+FFFD.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                          nullptr, nullptr);
    return out;
}

std::wstring to_wide(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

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
        args.push_back(to_utf8(wide.get()[i]));
    }
    return args;
}

std::filesystem::path path_from_argument(const std::string& text) {
    return std::filesystem::path(to_wide(text));
}

std::string path_as_text(const std::filesystem::path& path) {
    return to_utf8(path.native());
}

}  // namespace qel::cli
