#include "command_line/on_change_args.hpp"

#include <string_view>

#include "output/shown_text.hpp"

namespace qel::cli {

Result<OnChangeArgs, std::string> take_on_change_args(std::vector<std::string>& args) {
    return take_hook_args(args, "--on-change-arg");
}

Result<OnChangeArgs, std::string> take_hook_args(std::vector<std::string>& args,
                                                 std::string_view option) {
    const std::string name(option);
    OnChangeArgs taken;
    std::vector<std::string> rest;
    rest.reserve(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
            taken.values.push_back(arg.substr(name.size() + 1));
            taken.given = true;
            continue;
        }
        if (arg != name) {
            rest.push_back(arg);
            continue;
        }
        if (i + 1 == args.size()) {
            return unexpected(name + " needs a value");
        }
        const std::string& value = args[++i];
        if (value.starts_with('-')) {
            return unexpected(name + ": '" + shown_name(value) + "' starts with '-'; write " +
                              name + "=" + shown_name(value) + " for a value that does");
        }
        taken.values.push_back(value);
        taken.given = true;
    }
    args = std::move(rest);
    return taken;
}

}  // namespace qel::cli
