#include <qel_sync/sync/branch_name.hpp>

#include <qel_sync/text/utf8.hpp>

namespace qel {

namespace {

bool is_forbidden_ref_char(unsigned char c) {
    switch (c) {
        case ' ':
        case '~':
        case '^':
        case ':':
        case '?':
        case '*':
        case '[':
        case '\\':
            return true;
        default:
            return c < 0x20 || c == 0x7f;
    }
}

bool is_valid_component(std::string_view component) {
    return !component.empty() && !component.starts_with('.') && !component.ends_with(".lock");
}

}  // namespace

bool is_valid_branch_name(std::string_view name) {
    // Plain names only: the "@{-1}" and "@{upstream}" shorthands that
    // `git check-ref-format --branch` expands are refused by the "@{" rule.
    // A lone "@" stands for HEAD in a refspec, so it is refused as well.
    // A leading '+' is git's force marker in a fetch refspec: "+main" would
    // fetch "main" by force, and the rebase would then look for a remote
    // branch that was never fetched.
    if (name.empty() || name.starts_with('-') || name.starts_with('+') || name == "HEAD" ||
        name == "@") {
        return false;
    }
    // The name travels to git as UTF-8 text; bytes that are not UTF-8 could
    // not reach it unchanged on every platform.
    if (!is_valid_utf8(name)) {
        return false;
    }
    if (name.find("..") != std::string_view::npos || name.find("@{") != std::string_view::npos) {
        return false;
    }
    for (const char c : name) {
        if (is_forbidden_ref_char(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    if (name.ends_with('.')) {
        return false;
    }
    std::string_view rest = name;
    while (true) {
        const auto slash = rest.find('/');
        if (!is_valid_component(rest.substr(0, slash))) {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        rest = rest.substr(slash + 1);
    }
}

}  // namespace qel
