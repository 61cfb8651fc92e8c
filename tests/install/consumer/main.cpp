// Builds against the installed package only, through the prefixed public
// headers: proves that the exported targets carry their include directories
// and dependencies, and that no public header needs one that is not
// installed.
#include <qel_sync/git/git_error.hpp>
#include <qel_sync/git/run_git.hpp>
#include <qel_sync/platform/file_lock.hpp>
#include <qel_sync/result.hpp>
#include <qel_sync/sync/branch_name.hpp>
#include <qel_sync/sync/pull.hpp>
#include <qel_sync/sync/sync_branch.hpp>
#include <qel_sync/tamber/home_dir.hpp>
#include <qel_sync/tamber/settings_error.hpp>
#include <qel_sync/tamber/settings_store.hpp>
#include <qel_sync/tamber/sync_settings.hpp>
#include <qel_sync/text/utf16.hpp>
#include <qel_sync/text/utf8.hpp>

int main() {
    const qel::SyncSettings defaults;
    const qel::GitError error = qel::Timeout{};
    // Referenced, not called: linking proves that the umbrella target
    // brings every component's archive.
    qel::PullResult (*pull)(std::string_view, const std::filesystem::path&) = &qel::pull_branch;
    qel::PullReport (*pull_reporting)(std::string_view, const std::filesystem::path&,
                                      const qel::PullBranchOptions&) = &qel::pull_branch;
    auto* sync = &qel::sync_branch;
    auto* load = &qel::load_sync_settings;
    auto* lock = &qel::FileLock::acquire;
    const bool linked = pull != nullptr && pull_reporting != nullptr && sync != nullptr &&
                        load != nullptr && lock != nullptr;
    // Called: the text and platform archives come with the umbrella too.
    const bool text = qel::is_valid_utf8("\xc3\xa9") && !qel::is_valid_utf8("\xc3") &&
                      qel::utf16_to_utf8(L"\u00e9") == std::optional<std::string>("\xc3\xa9");
    return linked && text && qel::is_valid_branch_name("main") &&
                   defaults.consecutive_failures == 0 && qel::to_string(error) == "Timeout"
               ? 0
               : 1;
}
