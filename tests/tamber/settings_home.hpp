#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace qel::test {

std::string utf8_of(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, std::string_view bytes);
std::string read_bytes(const std::filesystem::path& path);

// A test whose home directory (QEL_HOME) is a fresh temporary directory that
// does not exist yet.
class SettingsHomeTest : public ::testing::Test {
  protected:
    SettingsHomeTest() { env_.set("QEL_HOME", utf8_of(home_)); }

    std::filesystem::path settings_file() const { return home_ / "settings.json"; }
    void write_settings(std::string_view bytes) {
        std::filesystem::create_directories(home_);
        write_bytes(settings_file(), bytes);
    }
    std::string read_settings() const { return read_bytes(settings_file()); }
    // Names of the entries in the home directory, sorted.
    std::vector<std::string> home_entries() const;

    TempDir temp_;
    ScopedEnv env_;
    std::filesystem::path home_ = temp_.path() / "home";
};

}  // namespace qel::test
