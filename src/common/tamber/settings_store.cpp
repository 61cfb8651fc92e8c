#include "tamber/settings_store.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "tamber/file_read.hpp"
#include "tamber/file_replace.hpp"
#include "tamber/settings_backup.hpp"
#include "tamber/settings_error.hpp"
#include "tamber/settings_json_reader.hpp"
#include "tamber/settings_json_writer.hpp"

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
    auto content = tamber::read_whole_file(path);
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

}  // namespace

SyncSettings load_sync_settings() {
    const auto path = settings_path();
    auto content = tamber::read_whole_file(path);
    if (!content) {
        return SyncSettings{};
    }
    auto document = tamber::parse_settings_text(*content);
    if (!document || !document->is_object()) {
        return SyncSettings{};
    }
    const auto sync = document->find("sync");
    if (sync == document->end()) {
        return SyncSettings{};
    }
    auto record = sync_settings_from_json(*sync);
    if (!record) {
        return SyncSettings{};
    }
    return std::move(*record);
}

IoStatus save_sync_settings(const SyncSettings& settings) {
    auto base = read_base_document(settings_path());
    if (!base) {
        return unexpected(base.error());
    }
    Json& document = base->document;
    // operator[] keeps an existing member in its place and appends a new
    // one after the others.
    document["sync"] = to_json(settings);

    const auto text = tamber::render_settings_text(document);
    if (!text) {
        return unexpected(make_error_code(SettingsErrc::InvalidData));
    }

    // The home directory may have vanished since it was resolved; if it
    // cannot be made again, the write below reports why.
    std::error_code ignored;
    std::filesystem::create_directories(settings_path().parent_path(), ignored);

    const auto path = settings_path();
    if (base->unusable_content) {
        auto kept =
            tamber::keep_backup(path, *base->unusable_content, std::chrono::system_clock::now());
        if (!kept) {
            return unexpected(kept.error());
        }
    }
    return tamber::replace_file_atomically(path, *text);
}

}  // namespace qel
