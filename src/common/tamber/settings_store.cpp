#include <qel_sync/tamber/settings_store.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <qel_sync/tamber/home_dir.hpp>
#include <qel_sync/tamber/settings_error.hpp>

#include "file_replace.hpp"
#include "file_system.hpp"
#include "settings_backup.hpp"
#include "settings_json_reader.hpp"
#include "settings_json_writer.hpp"
#include "settings_read.hpp"
#include "sync_settings_json.hpp"

namespace qel {

namespace {

using Json = nlohmann::ordered_json;

// The document a save builds on: the file's object when there is one.
struct BaseDocument {
    Json document = Json::object();
    // Bytes that are no settings object and would be lost by the save.
    std::optional<std::string> unusable_content;
};

Result<BaseDocument, std::error_code> read_base_document(const std::filesystem::path& path) {
    auto content = tamber::read_settings_file(path);
    if (!content) {
        if (content.error().not_found) {
            return BaseDocument{};
        }
        // Present but unreadable: writing now would destroy what we never
        // saw.
        return unexpected(content.error().code);
    }
    auto parsed = tamber::parse_settings_text(*content);
    if (parsed && parsed->is_object()) {
        return BaseDocument{std::move(*parsed), std::nullopt};
    }
    return BaseDocument{Json::object(), std::move(*content)};
}

// Replaces "sync" in its place, or appends it after the other members.
// Nothing is copied: the ordered map's pairs have const keys, so a map that
// grows by itself copies every value below it, which for a deep document
// means deep recursion.
void set_sync_member(Json& document, Json record) {
    using Members = Json::object_t::Container;
    auto& members = static_cast<Members&>(document.get_ref<Json::object_t&>());
    for (auto& member : members) {
        if (member.first == "sync") {
            member.second = std::move(record);
            return;
        }
    }
    if (members.size() == members.capacity()) {
        Members grown;
        grown.reserve(members.size() + 1);
        for (auto& member : members) {
            grown.emplace_back(member.first, std::move(member.second));
        }
        members.swap(grown);
    }
    members.emplace_back("sync", std::move(record));
}

}  // namespace

std::filesystem::path settings_path() {
    return settings_path_in(home_dir());
}

std::filesystem::path settings_path_in(const std::filesystem::path& home) {
    return home / "settings.json";
}

SyncSettings load_sync_settings() {
    return load_sync_settings_in(home_dir());
}

SyncSettings load_sync_settings_in(const std::filesystem::path& home) {
    return read_sync_settings_in(home).value_or(SyncSettings{});
}

std::optional<SyncSettings> read_sync_settings_in(const std::filesystem::path& home) {
    const auto path = settings_path_in(home);
    auto content = tamber::read_settings_file(path);
    if (!content) {
        return std::nullopt;
    }
    // The whole text must be valid, but only "sync" is needed as a value.
    const auto sync = tamber::parse_sync_member(*content);
    if (!sync) {
        return std::nullopt;
    }
    auto record = sync_settings_from_json(*sync);
    if (!record) {
        return std::nullopt;
    }
    return std::move(*record);
}

IoStatus save_sync_settings(const SyncSettings& settings) {
    // Resolved once: every step below must work on the same file, even if
    // QEL_HOME changes meanwhile.
    return save_sync_settings_in(settings, home_dir());
}

IoStatus save_sync_settings_in(const SyncSettings& settings, const std::filesystem::path& home) {
    const auto path = settings_path_in(home);
    auto base = read_base_document(path);
    if (!base) {
        return unexpected(base.error());
    }
    set_sync_member(base->document, to_json(settings));

    const auto text = tamber::render_settings_text(base->document);
    if (!text) {
        return unexpected(make_error_code(SettingsErrc::InvalidData));
    }

    // Resolving the path made the home directory, but it may have been
    // removed since: make it again. A failure here is not reported; the
    // write below then fails and reports its own error.
    (void)tamber::make_directories(path.parent_path());

    // A save that died before its rename left its temporary file behind.
    tamber::remove_abandoned_temporaries(path);
    // The backup is made only once the new file is written and nothing
    // but the rename is left: a save that cannot replace the file (a
    // read-only one, a full disk) leaves nothing new behind.
    return tamber::replace_file_atomically(path, *text, [&]() -> IoStatus {
        if (!base->unusable_content) {
            return {};
        }
        auto kept =
            tamber::keep_backup(path, *base->unusable_content, std::chrono::system_clock::now());
        if (!kept) {
            return unexpected(kept.error());
        }
        return {};
    });
}

}  // namespace qel
