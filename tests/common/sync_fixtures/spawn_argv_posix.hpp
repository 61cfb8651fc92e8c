#pragma once

// The argument vector that posix_spawn and the exec functions take: a
// pointer to each of `strings` in order, then a null. The strings must
// outlive the vector and stay unchanged. Header only, so that the small
// test programs that link nothing of the fixtures can use it too.

#include <string>
#include <vector>

namespace qel::testing {

inline std::vector<char*> spawn_argv(std::vector<std::string>& strings) {
    std::vector<char*> argv;
    argv.reserve(strings.size() + 1);
    for (std::string& s : strings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    return argv;
}

}  // namespace qel::testing
