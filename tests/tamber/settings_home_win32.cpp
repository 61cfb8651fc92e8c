/*
 * Gives the Windows process id, whose DWORD is already an unsigned long.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "settings_home.hpp"

namespace qel::testing {

unsigned long current_process_id() {
    return GetCurrentProcessId();
}

}  // namespace qel::testing
