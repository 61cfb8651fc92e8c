#pragma once

// What `qel-sync doctor` found: the things to fix, each with the command
// that fixes it, and notes that need nothing done. Printed as lines for a
// person or as one JSON object for a script.

#include <iosfwd>
#include <string>
#include <vector>

namespace qel::cli {

// Where a finding holds: the environment the doctor runs in, the one the
// service gets (the systemd user manager's), or both. Checks that do not
// depend on the environment (the tree, the home) hold everywhere.
enum class FindingScope { Everywhere, HereOnly, ServiceOnly };

struct Finding {
    std::string check;             // one word: git, identity, remote, signing, file-events, ...
    std::string problem;           // a sentence, without the fix
    std::vector<std::string> fix;  // the commands to run, in order; a line may say what else to do
    FindingScope scope = FindingScope::Everywhere;

    bool operator==(const Finding&) const = default;
};

struct DoctorReport {
    std::string directory;  // the working copy, as shown to the user
    std::vector<Finding> findings;
    std::vector<std::string> notes;
};

// "qel-sync doctor: <dir>", a "fix:" block per finding with its commands
// indented under it, a "note:" line per note, and "nothing to fix" or
// "<n> thing(s) to fix".
void print_report(const DoctorReport& report, std::ostream& out);

// {"directory": ..., "ok": bool, "findings": [{"check", "scope", "problem",
// "fix": [...]}], "notes": [...]}, on one line.
void print_report_json(const DoctorReport& report, std::ostream& out);

}  // namespace qel::cli
