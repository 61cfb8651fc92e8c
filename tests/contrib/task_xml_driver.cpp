// Prints the task `qel-sync service add` registers on Windows for a user,
// a program and a working copy whose path needs quoting, so that the
// Task Scheduler rules (check_task_xml.py) judge the tool's own output.

#include <iostream>

#include "service/service_definition.hpp"

int main() {
    std::cout << qel::cli::scheduled_task_xml(
        "PC\\me", "C:\\Users\\me\\AppData\\Local\\Programs\\qel-sync\\bin\\qel-sync.exe",
        {"watch", "-C", "C:\\Users\\me\\my notes", "--push", "--every", "5m", "--home",
         "C:\\Users\\me\\AppData\\Local\\qel-sync\\state\\C:-Users-me-my\\x20notes"});
    return 0;
}
