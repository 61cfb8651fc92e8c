#include "status/working_copy_note.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include <qel_sync/tamber/home_dir.hpp>

#include "command_line/arguments.hpp"

namespace qel::cli {

namespace {

constexpr const char* kNoteName = "last-working-copy";
// A directory name is far shorter; anything longer is not our note.
constexpr std::streamsize kLongestNote = 64 * 1024;

}  // namespace

void remember_working_copy(const std::filesystem::path& directory,
                           const std::filesystem::path& home) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(directory, error);
    if (error) {
        return;
    }
    const std::filesystem::path note = home / kNoteName;
    std::filesystem::path temporary = note;
    temporary += ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << path_as_text(absolute.lexically_normal());
        if (!out.flush()) {
            out.close();
            std::filesystem::remove(temporary, error);
            return;
        }
    }
    // Replaced whole, so that status never reads half a name.
    std::filesystem::rename(temporary, note, error);
    if (error) {
        std::filesystem::remove(temporary, error);
    }
}

std::optional<std::string> remembered_working_copy(const std::filesystem::path& home) {
    std::error_code error;
    const std::filesystem::path note = home / kNoteName;
    if (!std::filesystem::is_regular_file(note, error)) {
        return std::nullopt;
    }
    std::ifstream in(note, std::ios::binary);
    std::string text(static_cast<std::size_t>(kLongestNote) + 1, '\0');
    in.read(text.data(), kLongestNote + 1);
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.empty() || text.size() > static_cast<std::size_t>(kLongestNote)) {
        return std::nullopt;
    }
    return text;
}

}  // namespace qel::cli
