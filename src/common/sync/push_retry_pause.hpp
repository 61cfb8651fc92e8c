#pragma once

// How long a sync waits before it pushes again after losing a race to
// another machine's push. Machines that collided once were syncing in step
// (the same watch period, the same save reaching them): pushing again at
// once, they would likely collide again. Each waits a random time instead,
// longer with each try, so that one of them is usually alone at origin:
// before try k (1 for the first retry) a pause in [w/2, w] with
// w = kFirstWindow * 2^(k-1), 25-50 ms, 50-100 ms, 100-200 ms, 200-400 ms:
// at most 750 ms over a whole sync of 5 tries, short against a push to a
// hosted remote, long against two pushes' own jitter.
//
// Calling sequence: `push_retry_pause(k, draw)` with a draw from
// `PauseDraws`, made once per sync. Pure functions apart from the draws'
// seed; a PauseDraws object is for one thread.

#include <chrono>
#include <random>

namespace qel {

inline constexpr std::chrono::milliseconds kFirstPauseWindow{50};

// The pause before retry `retry` (>= 1) for a draw in [0, 1]; a retry past
// 30 is paused as the 30th.
std::chrono::milliseconds push_retry_pause(int retry, double draw);

// Draws in [0, 1], seeded from the clock, the thread and a count of the
// sources made, so that machines (and syncs in one process) that start
// together draw apart. No system
// entropy source is asked: it may fail, and this needs none.
class PauseDraws {
  public:
    PauseDraws();
    double next();

  private:
    std::minstd_rand engine_;
};

}  // namespace qel
