#pragma once

#include <sys/types.h>

#include "output_buffer.hpp"

namespace qel {

// One read() into `buffer`: the byte count, 0 at end of file, -1 with errno
// set. Small outputs go through a scratch buffer (no block for a line of
// text); large ones are read straight into the buffer's blocks.
ssize_t read_into(OutputBuffer& buffer, int fd);

// What still arrives after a termination is read only to see the pipes
// close, and dropped.
ssize_t read_and_drop(int fd);

}  // namespace qel
