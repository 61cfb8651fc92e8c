#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "output/console.hpp"

namespace qel::cli {

void prepare_standard_streams() {}

bool stdout_wants_colour() {
    const char* no_colour = std::getenv("NO_COLOR");
    if (no_colour != nullptr && *no_colour != '\0') {
        return false;
    }
    const char* term = std::getenv("TERM");
    if (term == nullptr || std::string_view(term) == "dumb") {
        return false;
    }
    return ::isatty(STDOUT_FILENO) == 1;
}

bool stderr_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace qel::cli
