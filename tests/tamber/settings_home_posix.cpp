#include <unistd.h>

#include "settings_home.hpp"

namespace qel::test {

unsigned long current_process_id() {
    return static_cast<unsigned long>(::getpid());
}

}  // namespace qel::test
