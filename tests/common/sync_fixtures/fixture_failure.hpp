#pragma once

// How a fixture stops the running test. Fixtures are called from nested
// helper functions, where GoogleTest's ASSERT_* macros would only leave the
// innermost function; an exception unwinds the whole test body instead, so
// every scope object (temporary directory, environment guard, test lock) is
// undone on the way out, in reverse order of creation.

#include <stdexcept>
#include <string>

namespace qel::testing {

// Thrown by fixtures; carries the failure message and nothing else. Derived
// from std::runtime_error so that even a test body that forgets the wrapper
// of fixture_test.hpp fails with the message visible in GoogleTest's report.
class FixtureFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Ends the running test with `message`.
[[noreturn]] void fail_test(const std::string& message);

}  // namespace qel::testing
