#pragma once

#include <filesystem>

namespace qel::test {

// A fresh, uniquely named directory under the system's temporary directory,
// removed with its contents on destruction (permissions restored first, so
// that tests may lock parts of it).
class TempDir {
  public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace qel::test
