#pragma once

#include <signal.h>

namespace qel {

// Blocks SIGPIPE on the writing thread while it feeds a child that may have
// closed its input, and swallows the SIGPIPE that such a write raised, so
// that neither the process dies nor the caller's signal state changes.
class SigpipeBlock {
  public:
    SigpipeBlock();
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

    ~SigpipeBlock();

    void note_broken_pipe() { raised_ = true; }

  private:
    sigset_t sigpipe_;
    sigset_t previous_;
    bool was_pending_ = false;
    bool raised_ = false;
};

}  // namespace qel
