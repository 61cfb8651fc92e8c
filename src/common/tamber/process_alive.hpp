#pragma once

namespace qel::tamber {

// False only when no process with that id runs: the id is free, or its
// process has ended. A process we may not inspect, and this process
// itself, count as running.
bool process_may_be_running(unsigned long process_id);

}  // namespace qel::tamber
