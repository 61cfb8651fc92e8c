#include "host_name.hpp"

#include <unistd.h>

#include <array>
#include <cstring>

#include <qel_sync/text/utf8.hpp>

namespace qel {

std::string host_name() {
    // POSIX leaves a truncated name unterminated; the last byte stays NUL.
    std::array<char, 256> name{};
    if (gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') {
        return "unknown host";
    }
    return decode_utf8_lossy(std::string_view(name.data(), std::strlen(name.data())));
}

}  // namespace qel
