// A stand-in on-change command for the tests: it tells what it received and
// behaves as each test needs.
//
//   record <file> [args...]  writes {"args", "env", "cwd", "fds"} as JSON to
//                            <file>, says "probe out" on standard output and
//                            "probe err" on standard error, exits 0
//   event <file>             writes {"env", "cwd", "stdin"} as JSON to <file>,
//                            with the variables an on-event command gets and
//                            what it read on standard input, exits 0
//   exit <code>              exits with <code>
//   tree <file>              starts a copy of itself that sleeps, writes
//                            "<own id> <copy's id>" to <file>, sleeps 120 s
//   orphan <file>            starts a copy of itself that sleeps, writes the
//                            copy's id to <file>, exits 0
//   sleep                    sleeps 120 s

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "hook_probe_platform.hpp"

using namespace qel::hook_probe;

namespace {

void write_file(const std::string& path, const std::string& text) {
    // Written whole, then renamed, so that a reader never sees half of it.
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::binary);
        out << text;
    }
    std::rename(partial.c_str(), path.c_str());
}

int record(const std::vector<std::string>& args) {
    nlohmann::json report;
    report["args"] = std::vector<std::string>(args.begin() + 2, args.end());
    for (const char* name : {"QEL_SYNC_WORKTREE", "QEL_SYNC_BRANCH", "QEL_SYNC_OLD_COMMIT",
                             "QEL_SYNC_NEW_COMMIT", "QEL_PROBE_INHERITED"}) {
        std::string value;
        report["env"][name] = get_variable(name, value) ? nlohmann::json(value) : nullptr;
    }
    report["cwd"] = current_directory();
    report["fds"] = open_descriptors();
    write_file(args[1], report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    std::cout << "probe out" << std::endl;
    std::cerr << "probe err" << std::endl;
    return 0;
}

int event(const std::string& file) {
    nlohmann::json report;
    for (const char* name : {"QEL_SYNC_EVENT", "QEL_SYNC_EVENT_FILE", "QEL_SYNC_EVENT_DETAIL",
                             "QEL_SYNC_WORKTREE", "QEL_SYNC_BRANCH"}) {
        std::string value;
        report["env"][name] = get_variable(name, value) ? nlohmann::json(value) : nullptr;
    }
    report["cwd"] = current_directory();
    std::string input(std::istreambuf_iterator<char>(std::cin), {});
    report["stdin"] = input;
    write_file(file, report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    prepare_output();
    const std::vector<std::string> args = arguments(argc, argv);
    if (args.empty()) {
        return 100;
    }
    const std::string& mode = args[0];
    if (mode == "record" && args.size() >= 2) {
        return record(args);
    }
    if (mode == "event" && args.size() == 2) {
        return event(args[1]);
    }
    if (mode == "exit" && args.size() == 2) {
        return std::atoi(args[1].c_str());
    }
    if (mode == "tree" && args.size() == 2) {
        const std::uint32_t copy = start_self({"sleep"});
        if (copy == 0) {
            return 101;
        }
        write_file(args[1], std::to_string(own_id()) + " " + std::to_string(copy));
        std::this_thread::sleep_for(std::chrono::seconds(120));
        return 0;
    }
    if (mode == "orphan" && args.size() == 2) {
        const std::uint32_t copy = start_self({"sleep"});
        if (copy == 0) {
            return 101;
        }
        write_file(args[1], std::to_string(copy));
        return 0;
    }
    if (mode == "sleep") {
        std::this_thread::sleep_for(std::chrono::seconds(120));
        return 0;
    }
    return 102;
}
