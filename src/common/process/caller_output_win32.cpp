#include <windows.h>

#include <algorithm>

#include "caller_output.hpp"

namespace qel {

// The bytes go on as the program wrote them: to a console too, where they
// are shown in the console's code page, as when the program wrote to it
// itself.
bool write_to_caller_stream(bool to_error, std::string_view text) {
    const HANDLE stream = GetStdHandle(to_error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE) {
        return false;
    }
    while (!text.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 20));
        DWORD written = 0;
        if (!WriteFile(stream, text.data(), chunk, &written, nullptr) || written == 0) {
            return false;
        }
        text.remove_prefix(written);
    }
    return true;
}

}  // namespace qel
