#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/temporary_home.hpp"

namespace qel::testing {

// The id of this process, as the store writes it into temporary names.
unsigned long current_process_id();

// A test whose home directory (QEL_HOME) lies in a fresh temporary directory
// but does not exist yet: the store is to create it.
class SettingsHomeTest : public ::testing::Test {
  protected:
    std::filesystem::path settings_file() const { return home_ / "settings.json"; }
    void write_settings(std::string_view bytes) {
        std::filesystem::create_directories(home_);
        write_bytes(settings_file(), bytes);
    }
    std::string read_settings() const { return read_bytes(settings_file()); }
    // Names of the entries in the home directory, sorted.
    std::vector<std::string> home_entries() const;

    TemporaryHome temp_home_{TemporaryHome::Start::Missing};
    const std::filesystem::path home_ = temp_home_.home();
};

}  // namespace qel::testing
