#include "command_line/arguments.hpp"

namespace qel::cli {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    // POSIX arguments are bytes; they are taken as UTF-8 where they are text
    // and reach the file system unchanged where they name a path.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::filesystem::path path_from_argument(const std::string& text) {
    return std::filesystem::path(text);
}

std::string path_as_text(const std::filesystem::path& path) {
    return path.native();
}

}  // namespace qel::cli
