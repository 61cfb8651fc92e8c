// What a terminal shows of a transfer: nothing of one that ends within the
// quiet start, everything git said once one runs longer (what it said
// before included, in order), and the display ended at the start of a line.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "rounds/transfer_display.hpp"

namespace qel::cli {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One step of a transfer as the runner reports it: begun, a piece of git's
// standard error at a time since the start, or ended.
struct Step {
    enum Kind { Begun, Said, Ended } kind;
    Clock::duration at;
    std::string text;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string shown;
};

TEST(TransferDisplay, ShowsOnlyTransfersThatOutlastTheQuietStart) {
    const std::string early = "remote: Enumerating objects: 40, done.\n";
    const std::string half = "Receiving objects:  50% (20/40), 320.00 KiB | 96.00 KiB/s\r";
    const std::string full = "Receiving objects: 100% (40/40), 640.00 KiB | 96.00 KiB/s, done.\n";
    for (const Case& c : {
             Case{"a quick fetch",
                  {{Step::Begun, 0s, ""},
                   {Step::Said, 100ms, early},
                   {Step::Said, 1s, full},
                   {Step::Ended, 1500ms, ""}},
                  ""},
             Case{"a long fetch: what came before, then the rest as it comes",
                  {{Step::Begun, 0s, ""},
                   {Step::Said, 100ms, early},
                   {Step::Said, 2s, half},
                   {Step::Said, 5s, full},
                   {Step::Ended, 5s, ""}},
                  early + half + full},
             Case{"ended mid-line (stopped): the next line starts a line",
                  {{Step::Begun, 0s, ""}, {Step::Said, 3s, half}, {Step::Ended, 4s, ""}},
                  half + "\n"},
             Case{"silent for the quiet start, then talking",
                  {{Step::Begun, 0s, ""}, {Step::Said, 10s, full}, {Step::Ended, 10s, ""}},
                  full},
             Case{"each transfer has a quiet start of its own",
                  {{Step::Begun, 0s, ""},
                   {Step::Said, 3s, full},
                   {Step::Ended, 3s, ""},
                   {Step::Begun, 20s, ""},
                   {Step::Said, 21s, early},
                   {Step::Ended, 21s, ""}},
                  full},
             Case{"nothing held from a quiet transfer shows with the next",
                  {{Step::Begun, 0s, ""},
                   {Step::Said, 1s, early},
                   {Step::Ended, 1s, ""},
                   {Step::Begun, 20s, ""},
                   {Step::Said, 23s, full},
                   {Step::Ended, 23s, ""}},
                  full},
         }) {
        SCOPED_TRACE(c.name);
        std::ostringstream terminal;
        const Clock::time_point start{};
        Clock::time_point now = start;
        const TransferProgress progress = transfer_display(terminal, [&now] { return now; });
        for (const Step& step : c.steps) {
            now = start + step.at;
            switch (step.kind) {
                case Step::Begun:
                    progress.begun();
                    break;
                case Step::Said:
                    progress.said(step.text);
                    break;
                case Step::Ended:
                    progress.ended();
                    break;
            }
        }
        EXPECT_EQ(terminal.str(), c.shown);
    }
}

}  // namespace
}  // namespace qel::cli
