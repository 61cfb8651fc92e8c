#include "watch/watch_presence.hpp"

#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "output/time_text.hpp"

namespace qel::cli {

namespace {

namespace fs = std::filesystem;

fs::path lock_file(const fs::path& home) {
    return home / "watch.lock";
}

fs::path pid_file(const fs::path& home) {
    return home / "watch.pid";
}

}  // namespace

WatchPresence::WatchPresence(const fs::path& home) : pid_file_(pid_file(home)) {
    auto lock = FileLock::acquire(lock_file(home), std::chrono::milliseconds(0));
    if (!lock) {
        return;
    }
    lock_.emplace(std::move(*lock));
    std::ofstream out(pid_file_, std::ios::binary | std::ios::trunc);
    out << current_process_id() << '\n';
}

WatchPresence::~WatchPresence() {
    if (lock_) {
        std::error_code ignored;
        fs::remove(pid_file_, ignored);
    }
}

std::optional<std::uint32_t> running_watch(const fs::path& home) {
    std::error_code error;
    if (!fs::exists(lock_file(home), error)) {
        return std::nullopt;
    }
    if (auto free = FileLock::acquire(lock_file(home), std::chrono::milliseconds(0))) {
        return std::nullopt;  // nobody holds it: no watch runs
    }
    std::ifstream in(pid_file(home), std::ios::binary);
    std::string text;
    std::getline(in, text);
    std::uint32_t pid = 0;
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (problem != std::errc() || pid == 0) {
        return std::nullopt;
    }
    return pid;
}

fs::path pause_file(const fs::path& home) {
    return home / "paused";
}

bool watch_paused(const fs::path& home) {
    std::error_code error;
    return fs::exists(pause_file(home), error);
}

std::error_code set_paused(const fs::path& home, bool paused) {
    std::error_code error;
    if (!paused) {
        fs::remove(pause_file(home), error);
        return error;
    }
    std::ofstream out(pause_file(home), std::ios::binary | std::ios::trunc);
    out << now_timestamp() << '\n';
    out.close();
    if (!out) {
        return std::make_error_code(std::errc::io_error);
    }
    return {};
}

}  // namespace qel::cli
