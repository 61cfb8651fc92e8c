#include "progress_text.hpp"

namespace qel {

std::string without_redrawn_progress(std::string_view text) {
    std::string kept;
    kept.reserve(text.size() < 4096 ? text.size() : 4096);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        const bool had_feed = end != std::string_view::npos;
        text.remove_prefix(had_feed ? end + 1 : text.size());
        // A redraw that nothing followed leaves its own text on the screen.
        std::string_view shown = line;
        while (shown.ends_with('\r')) {
            shown.remove_suffix(1);
        }
        if (const std::size_t redrawn = shown.rfind('\r'); redrawn != std::string_view::npos) {
            shown.remove_prefix(redrawn + 1);
        }
        kept += shown;
        // CR LF stays CR LF.
        if (had_feed) {
            if (line.ends_with('\r')) {
                kept += '\r';
            }
            kept += '\n';
        }
    }
    return kept;
}

}  // namespace qel
