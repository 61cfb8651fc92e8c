#pragma once

// A uniquely named directory inside the system's temporary directory, owned
// by a scope: created on construction, removed with all its contents on
// destruction (errors while removing are ignored).

#include <filesystem>
#include <string_view>

namespace qel::testing {

class UniqueTempDir {
  public:
    // A failure to create the directory ends the test with the error.
    explicit UniqueTempDir(std::string_view prefix = "qel-test-");
    ~UniqueTempDir();
    UniqueTempDir(const UniqueTempDir&) = delete;
    UniqueTempDir& operator=(const UniqueTempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace qel::testing
