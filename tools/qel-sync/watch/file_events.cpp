#include "watch/file_events.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

namespace qel::cli {

bool inside_git_folder(const std::string& path) {
    std::string_view rest(path);
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        if (rest.substr(0, slash) == ".git") {
            return true;
        }
        if (slash == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(slash + 1);
    }
    return false;
}

FileEventBatch FileEvents::take() {
    FileEventBatch batch;
    const std::lock_guard lock(mutex_);
    batch.paths.assign(pending_.begin(), pending_.end());
    pending_.clear();
    if (lost_ && !loss_reported_) {
        batch.lost = lost_;
        loss_reported_ = true;
    }
    return batch;
}

void FileEvents::catch_up(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (reader_ended_) {
        return;
    }
    const std::uint64_t ticket = ++catch_up_asked_;
    lock.unlock();
    ask_reader_to_catch_up();
    lock.lock();
    caught_up_changed_.wait_for(lock, limit,
                                [&] { return reader_ended_ || catch_up_served_ >= ticket; });
}

std::uint64_t FileEvents::catch_up_requests() {
    const std::lock_guard lock(mutex_);
    return catch_up_asked_;
}

void FileEvents::caught_up(std::uint64_t requests) {
    {
        const std::lock_guard lock(mutex_);
        catch_up_served_ = std::max(catch_up_served_, requests);
    }
    caught_up_changed_.notify_all();
}

void FileEvents::reader_ended() {
    {
        const std::lock_guard lock(mutex_);
        reader_ended_ = true;
    }
    caught_up_changed_.notify_all();
}

void FileEvents::queue(std::vector<std::string> paths) {
    bool added = false;
    {
        const std::lock_guard lock(mutex_);
        for (std::string& path : paths) {
            if (!path.empty() && !inside_git_folder(path)) {
                added = pending_.insert(std::move(path)).second || added;
            }
        }
    }
    if (added) {
        wake_();
    }
}

void FileEvents::queue_loss(std::string what) {
    {
        const std::lock_guard lock(mutex_);
        if (lost_) {
            return;
        }
        lost_ = std::move(what);
    }
    wake_();
}

}  // namespace qel::cli
