#include "sigpipe_block_posix.hpp"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace qel {

SigpipeBlock::SigpipeBlock() {
    sigemptyset(&sigpipe_);
    sigaddset(&sigpipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &sigpipe_, &previous_);
}

SigpipeBlock::~SigpipeBlock() {
    // Only a SIGPIPE that our own write raised is taken; one that was
    // pending before belongs to the caller and stays.
    if (raised_ && !was_pending_) {
        const timespec no_wait{0, 0};
        while (::sigtimedwait(&sigpipe_, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace qel
