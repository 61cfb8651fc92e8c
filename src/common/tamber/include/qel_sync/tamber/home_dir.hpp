#pragma once

// The tool's home directory, which holds settings.json.
//
// home_dir() is QEL_HOME when that is set, valid Unicode and not empty, and
// default_home_dir() otherwise; it creates the directory when nothing of that
// name exists, and is resolved afresh on every call, so a change of QEL_HOME
// takes effect at once. default_home_dir() only computes the per-user
// default and touches no disk: "qel" under LOCALAPPDATA, else under
// USERPROFILE's AppData/Local; where neither is set (as off Windows), under
// the XDG data directory.
//
// Failures: both throw FatalError when no directory can be had (home_dir()
// also when it cannot create it); there is no quiet fallback to another
// place. They read the environment, so a thread that changes it while
// another calls them needs the caller's synchronisation.

#include <filesystem>

namespace qel {

// The per-user default home directory; does not touch the disk.
// Throws FatalError when no base directory is usable.
std::filesystem::path default_home_dir();

// QEL_HOME when set, valid Unicode and not empty, else default_home_dir();
// creates the directory when no entry of that name exists. Resolved afresh
// on every call. Throws FatalError when the directory cannot be created.
std::filesystem::path home_dir();

}  // namespace qel
