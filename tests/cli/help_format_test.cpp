#include <gtest/gtest.h>

#include <string>

#include "command_line/help_format.hpp"

namespace qel::cli {
namespace {

// A footer written broken at another width is filled once at the width
// asked for, not broken again at each of its own line ends; a table and
// headings keep their lines, and the paragraphs their blank line.
TEST(HelpFormat, ProseBrokenElsewhereIsFilledOnce) {
    const std::string given =
        "On change: after a pull that moved HEAD, the program runs with the values as\n"
        "its arguments, in order.\n"
        "\n"
        "Exit codes:\n"
        "  0  success\n"
        "  2  usage error";
    EXPECT_EQ(wrap_help_text(given, 40),
              "On change: after a pull that moved HEAD,\n"
              "the program runs with the values as its\n"
              "arguments, in order.\n"
              "\n"
              "Exit codes:\n"
              "  0  success\n"
              "  2  usage error");
}

// CLI11's description goes straight into its usage line, with no blank line:
// the two stay apart.
TEST(HelpFormat, TheUsageLineIsNoPartOfTheDescription) {
    EXPECT_EQ(wrap_help_text("Pull once.\nUsage: qel-sync pull [OPTIONS]\n", 80),
              "Pull once.\nUsage: qel-sync pull [OPTIONS]\n");
}

// An option table's entry goes on under its description.
TEST(HelpFormat, AnEntryGoesOnUnderItsDescription) {
    EXPECT_EQ(wrap_help_text("  --every <duration>  Time between pulls, as in 30s or 5m\n", 41),
              "  --every <duration>  Time between pulls,\n"
              "                      as in 30s or 5m\n");
}

}  // namespace
}  // namespace qel::cli
