/*
 * Sets up the home directory and its variable from members that depend on each other in
 * declaration order, and keeps home_ in step with QEL_HOME when a test points it elsewhere.
 */
#include "sync_fixtures/temporary_home.hpp"

#include <system_error>

#include "sync_fixtures/fixture_failure.hpp"
#include "sync_fixtures/quoted_form.hpp"

namespace qel::testing {

TemporaryHome::TemporaryHome(Start start)
    : home_(dir_.path() / "home"), home_var_("QEL_HOME", home_.native()) {
    if (start == Start::Created) {
        std::error_code error;
        std::filesystem::create_directory(home_, error);
        if (error) {
            fail_test("cannot create the home directory " + quote_path(home_) + ": " +
                      error.message());
        }
    }
}

void TemporaryHome::point_at(const std::filesystem::path& home) {
    home_var_.set(home.native());
    home_ = home;
}

bool TemporaryHome::has_settings_file() const {
    std::error_code ignored;
    // An error while looking, such as a path through a regular file, counts as no settings file.
    return std::filesystem::exists(settings_file(), ignored);
}

}  // namespace qel::testing
