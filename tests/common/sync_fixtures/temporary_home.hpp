#pragma once

// A home directory of the test's own: QEL_HOME, which selects the tool's
// home directory, names a place inside a fresh temporary directory for the
// life of the object, so that no test reads or writes the settings of
// another (or of the user). The process-wide test lock is held meanwhile:
// the environment is shared by every thread, and every child inherits it.
//
// The lock is not recursive: a scope that holds a TemporaryHome must not
// take the test lock again, nor create a second TemporaryHome.

#include <filesystem>

#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/temp_dir.hpp"
#include "sync_fixtures/test_lock.hpp"

namespace qel::testing {

class TemporaryHome {
  public:
    // Whether the home directory exists when the test starts, or is left for
    // the code under test to create.
    enum class Start { Created, Missing };

    // Takes the test lock, creates the temporary directory and points
    // QEL_HOME at "home" inside it. A failure ends the test.
    explicit TemporaryHome(Start start = Start::Created);
    // Puts QEL_HOME back exactly as it was (or unsets it again), then removes
    // the temporary directory, then releases the lock.
    ~TemporaryHome() = default;
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    // Points QEL_HOME at `home` as it is, for what a fresh directory cannot
    // show: a path through a regular file, one that is not valid Unicode, a
    // long one. Nothing is created; the destructor still restores the value
    // from before construction and removes only the temporary directory.
    void point_at(const std::filesystem::path& home);

    // The temporary directory, for the test's other files.
    const std::filesystem::path& dir() const { return dir_.path(); }
    // Where QEL_HOME points.
    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path settings_file() const { return home_ / "settings.json"; }
    bool has_settings_file() const;

  private:
    // Declaration order is the order of set-up; destruction undoes it in
    // reverse: the variable, then the directory, then the lock.
    TestLock lock_;
    UniqueTempDir dir_{"qel-home-"};
    std::filesystem::path home_;
    ScopedEnvVar home_var_;
};

}  // namespace qel::testing
