#include "doctor/doctor_report.hpp"

#include <ostream>

#include <nlohmann/json.hpp>

#include "output/error_text.hpp"

namespace qel::cli {

namespace {

const char* scope_words(FindingScope scope) {
    switch (scope) {
        case FindingScope::HereOnly:
            return " (here; the service is fine)";
        case FindingScope::ServiceOnly:
            return " (for the service only)";
        case FindingScope::Everywhere:
            break;
    }
    return "";
}

const char* scope_name(FindingScope scope) {
    switch (scope) {
        case FindingScope::HereOnly:
            return "here";
        case FindingScope::ServiceOnly:
            return "service";
        case FindingScope::Everywhere:
            break;
    }
    return "everywhere";
}

}  // namespace

void print_report(const DoctorReport& report, std::ostream& out) {
    out << "qel-sync doctor: " << printable(report.directory) << '\n';
    for (const Finding& finding : report.findings) {
        out << "fix" << scope_words(finding.scope) << ": " << printable(finding.problem) << '\n';
        for (const std::string& line : finding.fix) {
            out << "    " << printable(line) << '\n';
        }
    }
    for (const std::string& note : report.notes) {
        out << "note: " << printable(note) << '\n';
    }
    const std::size_t count = report.findings.size();
    if (count == 0) {
        out << "nothing to fix\n";
    } else {
        out << count << (count == 1 ? " thing" : " things") << " to fix\n";
    }
}

void print_report_json(const DoctorReport& report, std::ostream& out) {
    nlohmann::ordered_json findings = nlohmann::ordered_json::array();
    for (const Finding& finding : report.findings) {
        findings.push_back({{"check", finding.check},
                            {"scope", scope_name(finding.scope)},
                            {"problem", finding.problem},
                            {"fix", finding.fix}});
    }
    const nlohmann::ordered_json document = {{"directory", report.directory},
                                             {"ok", report.findings.empty()},
                                             {"findings", findings},
                                             {"notes", report.notes}};
    out << document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

}  // namespace qel::cli
