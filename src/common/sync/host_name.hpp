#pragma once

#include <string>

namespace qel {

// This machine's name as UTF-8, for the default commit message of a sync;
// "unknown host" when the system will not say.
std::string host_name();

}  // namespace qel
