#include "on_change_args.hpp"

#include <string_view>

#include "shown_text.hpp"

namespace qel::cli {

namespace {

constexpr std::string_view kOption = "--on-change-arg";

}  // namespace

Result<OnChangeArgs, std::string> take_on_change_args(std::vector<std::string>& args) {
    OnChangeArgs taken;
    std::vector<std::string> rest;
    rest.reserve(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() > kOption.size() && arg.starts_with(kOption) && arg[kOption.size()] == '=') {
            taken.values.push_back(arg.substr(kOption.size() + 1));
            taken.given = true;
            continue;
        }
        if (arg != kOption) {
            rest.push_back(arg);
            continue;
        }
        if (i + 1 == args.size()) {
            return unexpected(std::string("--on-change-arg needs a value"));
        }
        const std::string& value = args[++i];
        if (value.starts_with('-')) {
            return unexpected("--on-change-arg: '" + shown_name(value) +
                              "' starts with '-'; write --on-change-arg=" + shown_name(value) +
                              " for a value that does");
        }
        taken.values.push_back(value);
        taken.given = true;
    }
    args = std::move(rest);
    return taken;
}

}  // namespace qel::cli
