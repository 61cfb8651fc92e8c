#include <windows.h>

#include <string>
#include <system_error>

#include <qel_sync/text/utf16.hpp>

#include "rounds/process_environment.hpp"
#include "service/service_manager.hpp"

namespace qel::cli {

namespace fs = std::filesystem;

std::optional<fs::path> own_program() {
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return std::nullopt;
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return fs::path(buffer);
        }
        buffer.resize(buffer.size() * 2);  // truncated: a long path
    }
}

std::optional<fs::path> program_on_path(const std::string& name) {
    const std::optional<std::string> path = environment_value("PATH");
    if (!path) {
        return std::nullopt;
    }
    std::size_t at = 0;
    while (at <= path->size()) {
        const std::size_t end = std::min(path->find(';', at), path->size());
        const fs::path dir(utf8_to_utf16_lossy(path->substr(at, end - at)));
        at = end + 1;
        if (!dir.is_absolute()) {
            continue;
        }
        const fs::path candidate = dir / (utf8_to_utf16_lossy(name) + L".exe");
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace qel::cli
