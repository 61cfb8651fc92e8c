#include "output/shown_text.hpp"

namespace qel::cli {

// People paste into cmd.exe or PowerShell here, neither of which reads
// POSIX single quotes.
std::string pasteable_quoted(std::string_view word) {
    return windows_shell_quoted(word);
}

}  // namespace qel::cli
