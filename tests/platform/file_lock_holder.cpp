// file_lock_holder <lock file>: takes the lock, says "locked" on standard
// output, and holds the lock until it is killed. It gives up by itself after
// a few minutes, so that a test run that lost track of it leaves nothing
// running for long.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include <qel_sync/platform/file_lock.hpp>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: file_lock_holder <lock file>\n";
        return 2;
    }
    auto lock = qel::FileLock::acquire(argv[1], std::chrono::seconds(30));
    if (!lock) {
        std::cerr << "cannot lock " << argv[1] << ": " << lock.error().message() << '\n';
        return 1;
    }
    std::cout << "locked" << std::endl;
    std::this_thread::sleep_for(std::chrono::minutes(5));
    return 0;
}
