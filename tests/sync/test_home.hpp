#pragma once

// A home directory of the test's own: QEL_HOME points at a fresh temporary
// directory for the life of the object and is put back afterwards, so that
// no test reads or writes the settings of another (or of the user).

#include <filesystem>

#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/native_text.hpp"
#include "sync_fixtures/temp_dir.hpp"
#include "sync_fixtures/test_lock.hpp"

namespace qel::testing {

class TestHome {
  public:
    TestHome() : guard_("QEL_HOME", dir_.path().native()) {}

    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path settings_file() const { return dir_.path() / "settings.json"; }
    bool has_settings_file() const {
        std::error_code ignored;
        return std::filesystem::exists(settings_file(), ignored);
    }

  private:
    // Declaration order is the order of set-up; the environment is restored
    // before the directory goes and both before the lock is released.
    TestLock lock_;
    UniqueTempDir dir_{"qel-sync-home-"};
    ScopedEnvVar guard_;
};

}  // namespace qel::testing
