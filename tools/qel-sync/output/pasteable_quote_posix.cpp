#include "output/shown_text.hpp"

namespace qel::cli {

std::string pasteable_quoted(std::string_view word) {
    return shell_quoted(word);
}

}  // namespace qel::cli
