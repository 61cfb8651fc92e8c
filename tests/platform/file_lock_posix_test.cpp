#include <qel_sync/platform/file_lock.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "sync_fixtures/temp_dir.hpp"

namespace qel {
namespace {

using namespace std::chrono_literals;

// The lock file is never a link: one planted in its place would otherwise
// have the pull create a file wherever it points.
TEST(FileLockPosixTest, SymbolicLinkInPlaceOfTheLockFileIsRefused) {
    const testing::UniqueTempDir dir("qel-file-lock-");
    const auto target = dir.path() / "elsewhere";
    const auto link = dir.path() / "qel-sync.lock";
    std::filesystem::create_symlink(target, link);

    const auto lock = FileLock::acquire(link, 1s);
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error(), std::errc::too_many_symbolic_link_levels) << lock.error().message();
    EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace qel
