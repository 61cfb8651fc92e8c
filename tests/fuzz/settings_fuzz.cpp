// Arbitrary bytes as the settings file. A load never throws and yields a
// record that survives a save and a load unchanged; a save keeps every
// member of a file that held a JSON object, in order, and replaces anything
// else by a document that holds only "sync" after keeping the old bytes in
// a backup. Every other member keeps an equal value: numbers keep their kind
// (integer or not) and sign, and a number kept as its literal keeps the
// literal.

#include <cmath>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <qel_sync/tamber/settings_store.hpp>

#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/temporary_home.hpp"
#include "tamber/settings_json_reader.hpp"
#include "tamber/settings_json_writer.hpp"
#include "tamber/sync_settings_json.hpp"

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;
// The fixtures end a test by throwing; here that escapes the harness and
// ends the run as a crash, as check() does.
using qel::testing::read_bytes;
using qel::testing::write_bytes;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// One home directory for the whole session, emptied after every input; the
// process's exit puts QEL_HOME back and removes it.
const fs::path& home() {
    static const qel::testing::TemporaryHome temporary;
    return temporary.home();
}

std::vector<std::pair<std::string, Json>> members_other_than_sync(const Json& object) {
    std::vector<std::pair<std::string, Json>> members;
    for (const auto& [key, value] : object.items()) {
        if (key != "sync") {
            members.emplace_back(key, value);
        }
    }
    return members;
}

// Equal as a saved value must be: the library's == takes 1 for 1.0 and 0.0
// for -0.0, which a save must not turn one into the other.
bool same_value(const Json& a, const Json& b) {
    if (a.type() != b.type()) {
        return false;
    }
    switch (a.type()) {
        case Json::value_t::object: {
            if (a.size() != b.size()) {
                return false;
            }
            auto left = a.items().begin();
            auto right = b.items().begin();
            for (; left != a.items().end(); ++left, ++right) {
                if (left.key() != right.key() || !same_value(left.value(), right.value())) {
                    return false;
                }
            }
            return true;
        }
        case Json::value_t::array:
            if (a.size() != b.size()) {
                return false;
            }
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (!same_value(a[i], b[i])) {
                    return false;
                }
            }
            return true;
        case Json::value_t::number_float:
            return a.get<double>() == b.get<double>() &&
                   std::signbit(a.get<double>()) == std::signbit(b.get<double>());
        case Json::value_t::binary:
            // Only numbers beyond the library's types arrive as binary: the
            // literal text must be the same.
            return qel::tamber::number_literal_text(a).has_value() &&
                   qel::tamber::number_literal_text(a) == qel::tamber::number_literal_text(b);
        default:
            return a == b;
    }
}

std::ptrdiff_t position_of_sync(const Json& object) {
    std::ptrdiff_t index = 0;
    for (const auto& [key, value] : object.items()) {
        if (key == "sync") {
            return index;
        }
        ++index;
    }
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path settings = home() / "settings.json";
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    write_bytes(settings, bytes);

    qel::SyncSettings loaded;
    try {
        loaded = qel::load_sync_settings();
    } catch (...) {
        std::abort();
    }
    check(read_bytes(settings) == bytes);  // a load never writes

    check(static_cast<bool>(qel::save_sync_settings(loaded)));
    check(qel::load_sync_settings() == loaded);

    const auto before = qel::tamber::parse_settings_text(bytes);
    const auto after = qel::tamber::parse_settings_text(read_bytes(settings));
    check(after && after->is_object());
    check((*after)["sync"] == qel::to_json(loaded));

    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(home())) {
        (void)entry;
        ++entries;
    }
    if (before && before->is_object()) {
        const auto kept = members_other_than_sync(*after);
        const auto had = members_other_than_sync(*before);
        check(kept.size() == had.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            check(kept[i].first == had[i].first && same_value(kept[i].second, had[i].second));
        }
        const auto old_position = position_of_sync(*before);
        const auto new_position = position_of_sync(*after);
        check(old_position >= 0 ? new_position == old_position
                                : new_position == static_cast<std::ptrdiff_t>(after->size()) - 1);
        check(entries == 1);
    } else {
        check(after->size() == 1);
        Json only_sync = Json::object();
        only_sync["sync"] = qel::to_json(loaded);
        check(read_bytes(settings) == qel::tamber::render_settings_text(only_sync).value());
        // The old bytes are kept beside it.
        check(entries == 2);
        for (const auto& entry : fs::directory_iterator(home())) {
            if (entry.path().filename() != "settings.json") {
                check(entry.path().filename().string().starts_with("settings.json.corrupt-"));
                check(read_bytes(entry.path()) == bytes);
            }
        }
    }

    for (const auto& entry : fs::directory_iterator(home())) {
        fs::remove(entry.path());
    }
    return 0;
}
