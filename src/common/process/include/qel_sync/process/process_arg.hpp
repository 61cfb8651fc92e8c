#pragma once

// One argument for a child process, borrowed from the caller. Text is UTF-8;
// a path is passed in the platform's native form (bytes on POSIX, UTF-16 on
// Windows), so a directory whose name is not valid Unicode still reaches the
// child intact. run_git calls it GitArg.

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace qel {

class ProcessArg {
  public:
    ProcessArg(std::string_view text) : value_(text) {}
    ProcessArg(const char* text) : value_(std::string_view(text)) {}
    ProcessArg(const std::string& text) : value_(std::string_view(text)) {}
    ProcessArg(const std::filesystem::path& path) : value_(&path) {}

    bool is_path() const { return std::holds_alternative<const std::filesystem::path*>(value_); }
    std::string_view text() const { return std::get<std::string_view>(value_); }
    const std::filesystem::path& path() const {
        return *std::get<const std::filesystem::path*>(value_);
    }

  private:
    std::variant<std::string_view, const std::filesystem::path*> value_;
};

}  // namespace qel
