#include "tamber/settings_json_reader.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "git/text.hpp"

namespace qel::tamber {

namespace {

using Json = nlohmann::ordered_json;

// Builds the document from parser events. The library's own builder looks
// keys up with a linear search, which makes an object with many members
// quadratic to read; this one switches to a hash index for large objects and
// keeps the repeated-key rule explicit.
class DocumentBuilder {
  public:
    Json take() { return std::move(root_); }

    bool null() { return place(Json(nullptr)); }
    bool boolean(bool value) { return place(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return place(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return place(Json(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t& /*text*/) {
        return place(Json(value));
    }
    bool string(Json::string_t& value) { return place(Json(std::move(value))); }
    bool binary(Json::binary_t& /*value*/) { return false; }  // JSON text has no binary values

    bool start_object(std::size_t /*size*/) { return open(Json(Json::value_t::object)); }
    bool start_array(std::size_t /*size*/) { return open(Json(Json::value_t::array)); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Json::string_t& name) {
        Frame& frame = stack_.back();
        auto& members =
            static_cast<Json::object_t::Container&>(frame.container->get_ref<Json::object_t&>());
        if (frame.index) {
            const auto found = frame.index->find(name);
            if (found != frame.index->end()) {
                slot_ = &members[found->second].second;
                return true;
            }
        } else {
            for (auto& member : members) {
                if (member.first == name) {
                    slot_ = &member.second;
                    return true;
                }
            }
            if (members.size() >= index_threshold) {
                frame.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
                frame.index->reserve(members.size() * 2);
                for (std::size_t i = 0; i < members.size(); ++i) {
                    frame.index->emplace(members[i].first, i);
                }
            }
        }
        if (frame.index) {
            frame.index->emplace(name, members.size());
        }
        members.emplace_back(std::move(name), nullptr);
        slot_ = &members.back().second;
        return true;
    }

    bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                     const nlohmann::detail::exception& /*error*/) {
        return false;
    }

  private:
    static constexpr std::size_t index_threshold = 16;

    struct Frame {
        Json* container;
        std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
    };

    // Stores a value where the grammar puts it: the document, the next array
    // element, or the member named by the last key.
    Json* store(Json&& value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json* container = stack_.back().container;
        if (container->is_array()) {
            auto& elements = container->get_ref<Json::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }

    bool place(Json&& value) {
        store(std::move(value));
        return true;
    }

    bool open(Json&& container) {
        // Elements of the enclosing containers stay put while this one is
        // filled, so the pointers on the stack remain valid.
        stack_.push_back(Frame{store(std::move(container)), nullptr});
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    Json root_;
    std::vector<Frame> stack_;
    Json* slot_ = nullptr;
};

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

}  // namespace

std::optional<Json> parse_settings_text(std::string_view text) {
    // The parser would skip a byte-order mark silently; the file format has
    // none, so a file that starts with one is not a settings document.
    if (text.starts_with(byte_order_mark) || !is_valid_utf8(text)) {
        return std::nullopt;
    }
    // The parser takes a NUL byte for the end of the input and would accept
    // "{}" followed by NUL and anything at all. NUL is valid nowhere in JSON
    // text (inside strings it must be escaped), so any NUL means malformed.
    if (text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    DocumentBuilder builder;
    const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder,
                                        Json::input_format_t::json, /*strict=*/true,
                                        /*ignore_comments=*/false);
    if (!parsed) {
        return std::nullopt;
    }
    return builder.take();
}

}  // namespace qel::tamber
