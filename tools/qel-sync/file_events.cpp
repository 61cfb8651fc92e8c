#include "file_events.hpp"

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
