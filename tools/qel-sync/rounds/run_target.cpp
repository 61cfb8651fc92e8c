#include "rounds/run_target.hpp"

#include "output/error_text.hpp"
#include "rounds/home_check.hpp"

namespace qel::cli {

std::optional<PullTarget> prepare_run_target(const PullOptions& options,
                                             const std::optional<std::string>& chosen_home,
                                             std::ostream& err) {
    // An unusable home directory stops the tool before the repository is
    // touched, not after the pull, when the outcome could not be recorded.
    const auto home = usable_home_dir(chosen_home);
    if (!home) {
        err << printable(home.error()) << '\n' << std::flush;
        return std::nullopt;
    }
    auto target = resolve_pull_target(options);
    if (!target) {
        err << printable(target.error()) << '\n' << std::flush;
        return std::nullopt;
    }
    target->home = *home;
    return *std::move(target);
}

}  // namespace qel::cli
