#pragma once

// --on-change-arg, read before CLI11 sees the command line. CLI11 drops the
// empty value of `--on-change-arg=` and then takes the next word as the
// value, and it takes a word that starts with '-' (such as -C) as a value
// too; either silently hands the hook an argument nobody gave it. Here each
// `--on-change-arg=<value>` is taken exactly as written, empty included,
// and `--on-change-arg <value>` only when the value does not start with
// '-' (the help asks for the '=' form then).

#include <string>
#include <string_view>
#include <vector>

#include <qel_sync/result.hpp>

namespace qel::cli {

struct OnChangeArgs {
    std::vector<std::string> values;  // in the order given
    bool given = false;               // at least one --on-change-arg
};

// The values of every --on-change-arg in `args`, which keeps the other
// arguments in their order; the problem for a usage error when a value is
// missing or starts with '-' without '='.
Result<OnChangeArgs, std::string> take_on_change_args(std::vector<std::string>& args);

// The same for another hook's argument option (`--on-event-arg`), by the
// same rules.
Result<OnChangeArgs, std::string> take_hook_args(std::vector<std::string>& args,
                                                 std::string_view option);

}  // namespace qel::cli
