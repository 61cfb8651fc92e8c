#pragma once

// Writing relayed output to the caller's own standard output or error.

#include <string_view>

namespace qel {

// Writes all of `text` to the caller's standard error (`to_error`) or
// standard output, going on after partial and interrupted writes. False
// when the stream is closed, refused the write or does not exist; SIGPIPE
// is not raised in the caller.
bool write_to_caller_stream(bool to_error, std::string_view text);

}  // namespace qel
