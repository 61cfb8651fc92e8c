#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/temp_dir.hpp"

namespace qel::test {

void write_bytes(const std::filesystem::path& path, std::string_view bytes);
std::string read_bytes(const std::filesystem::path& path);
// The id of this process, as the store writes it into temporary names.
unsigned long current_process_id();

// A test whose home directory (QEL_HOME) is a fresh temporary directory that
// does not exist yet.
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

    testing::UniqueTempDir temp_{"qel-tamber-"};
    std::filesystem::path home_ = temp_.path() / "home";
    testing::ScopedEnvVar home_var_{"QEL_HOME", home_.native()};
};

}  // namespace qel::test
