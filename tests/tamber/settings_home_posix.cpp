/*
 * Gives the POSIX process id, cast from the signed pid_t.
 */
#include <unistd.h>

#include "settings_home.hpp"

namespace qel::testing {

unsigned long current_process_id() {
    return static_cast<unsigned long>(::getpid());
}

}  // namespace qel::testing
