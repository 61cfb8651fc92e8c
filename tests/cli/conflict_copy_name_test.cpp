// Conflict copies by name, as the sync on any machine names them, and the
// names that only look like them.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "conflict_copy_name.hpp"

namespace qel::cli {
namespace {

struct NameCase {
    const char* name;
    std::optional<std::string> original;
};

void PrintTo(const NameCase& name, std::ostream* out) {
    *out << name.name;
}

class ConflictCopyName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ConflictCopyName, IsToldFromItsName) {
    EXPECT_EQ(conflict_copy_original(GetParam().name), GetParam().original) << GetParam().name;
    EXPECT_EQ(is_conflict_copy_name(GetParam().name), GetParam().original.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Names, ConflictCopyName,
    ::testing::Values(NameCase{"journal.conflict-laptop-20261216T034512Z.md", "journal.md"},
                      NameCase{"Makefile.conflict-laptop-20261216T034512Z", "Makefile"},
                      NameCase{".bashrc.conflict-laptop-20261216T034512Z", ".bashrc"},
                      NameCase{"journal.conflict-laptop-20261216T034512Z-2.md", "journal.md"},
                      NameCase{"a.tar.conflict-my-desk_2-20261216T034512Z-13.gz", "a.tar.gz"},
                      NameCase{"journal.md", std::nullopt},
                      NameCase{"journal.conflict-laptop.md", std::nullopt},
                      NameCase{".conflict-laptop-20261216T034512Z", std::nullopt},
                      NameCase{"j.conflict--20261216T034512Z.md", std::nullopt},
                      NameCase{"j.conflict-laptop-20261216T0345Z.md", std::nullopt},
                      NameCase{"j.conflict-laptop-20261216X034512Z.md", std::nullopt},
                      NameCase{"j.conflict-laptop-20261216T034512Z-.md", std::nullopt},
                      NameCase{"j.conflict-laptop-20261216T034512Zextra", std::nullopt},
                      NameCase{"j.conflict-laptop-20261216T034512Z.", std::nullopt},
                      NameCase{"j.conflict-lap top-20261216T034512Z.md", std::nullopt}));

}  // namespace
}  // namespace qel::cli
