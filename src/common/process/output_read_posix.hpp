#pragma once

#include <sys/types.h>

#include <functional>
#include <string_view>

#include "output_buffer.hpp"

namespace qel {

// One read() into `buffer`: the byte count, 0 at end of file, -1 with errno
// set. Small outputs go through a scratch buffer (no block for a line of
// text); large ones are read straight into the buffer's blocks. The bytes
// read are also handed to `echo` when one is given.
ssize_t read_into(OutputBuffer& buffer, int fd,
                  const std::function<void(std::string_view)>* echo = nullptr);

// What still arrives after a termination is read only to see the pipes
// close, and dropped.
ssize_t read_and_drop(int fd);

}  // namespace qel
