#include <qel_sync/platform/file_read.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "sync_fixtures/temp_dir.hpp"

namespace qel {
namespace {

class FileReadTest : public ::testing::Test {
  protected:
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const auto path = dir_.path() / name;
        std::ofstream out(path, std::ios::binary);
        out << bytes;
        out.close();
        EXPECT_TRUE(out) << "could not write " << path;
        return path;
    }

    testing::UniqueTempDir dir_{"qel-file-read-"};
};

struct LimitCase {
    std::size_t size;
    std::size_t limit;
    bool fits;
};

// The limit is inclusive, and holds for files both below and above the
// sizes at which the reader grows its buffer.
TEST_F(FileReadTest, ReadsUpToTheLimitAndRefusesMore) {
    const LimitCase cases[] = {
        {0, 0, true},           {1, 0, false},          {10, 10, true},
        {11, 10, false},        {5000, 4096, false},    {4096, 4096, true},
        {100000, 99999, false}, {100000, 100000, true}, {100000, 1, false},
    };
    for (const LimitCase& c : cases) {
        std::string bytes(c.size, 'x');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>(i * 7);
        }
        const auto path = write("f", bytes);
        const auto read = read_whole_file(path, c.limit);
        if (c.fits) {
            ASSERT_TRUE(read.has_value()) << c.size << " bytes, limit " << c.limit;
            EXPECT_EQ(*read, bytes);
        } else {
            ASSERT_FALSE(read.has_value()) << c.size << " bytes, limit " << c.limit;
            EXPECT_FALSE(read.error().not_found);
            EXPECT_EQ(read.error().code, std::errc::file_too_large);
        }
    }
}

TEST_F(FileReadTest, WithoutALimitReadsEverything) {
    const std::string bytes(3 << 20, '\xA5');
    const auto read = read_whole_file(write("big", bytes));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, bytes);
}

TEST_F(FileReadTest, MissingFileIsNotFoundAndADirectoryIsNot) {
    const auto missing = read_whole_file(dir_.path() / "missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().not_found);
    EXPECT_TRUE(missing.error().code);

    const auto directory = read_whole_file(dir_.path());
    ASSERT_FALSE(directory.has_value());
    EXPECT_FALSE(directory.error().not_found);
    EXPECT_TRUE(directory.error().code);
}

}  // namespace
}  // namespace qel
