// Whole-file reads and writes: bytes exactly as given, and failures that
// name the file and the system's reason.

#include "sync_fixtures/file_bytes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "failure_message.hpp"
#include "sync_fixtures/quoted_form.hpp"
#include "sync_fixtures/temp_dir.hpp"

namespace qel::testing {
namespace {

TEST(FileBytes, RoundTripKeepsEveryByte) {
    const UniqueTempDir temp;
    const std::filesystem::path file = temp.path() / "bytes.bin";
    const std::string bytes("line\r\nnul\0\xff end\n", 16);
    write_bytes(file, bytes);
    EXPECT_EQ(read_bytes(file), bytes);
    EXPECT_EQ(try_read_bytes(file), bytes);
    // A shorter write replaces the file, it does not overwrite its start.
    write_bytes(file, "ab");
    EXPECT_EQ(read_bytes(file), "ab");
    write_bytes(file, "");
    EXPECT_EQ(read_bytes(file), "");
}

TEST(FileBytes, MissingFileEndsTheTestOrIsNothing) {
    const UniqueTempDir temp;
    const std::filesystem::path missing = temp.path() / "missing.txt";
    EXPECT_EQ(failure_message([&] { (void)read_bytes(missing); }),
              "cannot read " + quote_path(missing) + ": " +
                  std::make_error_code(std::errc::no_such_file_or_directory).message());
    EXPECT_EQ(try_read_bytes(missing), std::nullopt);
    // A directory opens on POSIX but cannot be read; Windows will not open it.
    EXPECT_EQ(try_read_bytes(temp.path()), std::nullopt);
    const std::string prefix = "cannot read " + quote_path(temp.path()) + ": ";
    const std::string message = failure_message([&] { (void)read_bytes(temp.path()); });
    EXPECT_TRUE(message.starts_with(prefix)) << message;
    EXPECT_GT(message.size(), prefix.size()) << message;
}

TEST(FileBytes, WriteIntoAMissingDirectoryEndsTheTest) {
    const UniqueTempDir temp;
    const std::filesystem::path file = temp.path() / "missing" / "f.txt";
    EXPECT_EQ(failure_message([&] { write_bytes(file, "x"); }),
              "cannot write " + quote_path(file) + ": " +
                  std::make_error_code(std::errc::no_such_file_or_directory).message());
    EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
}

}  // namespace
}  // namespace qel::testing
