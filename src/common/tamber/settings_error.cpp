/*
 * Pairs each SettingsErrc number with one shared category object, so that the settings store can
 * report its own failures as ordinary std::error_code values.
 */
#include <qel_sync/tamber/settings_error.hpp>

#include <string>

namespace qel {

namespace {

class SettingsCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "qel.settings"; }
    std::string message(int code) const override {
        switch (static_cast<SettingsErrc>(code)) {
            case SettingsErrc::InvalidData:
                return "invalid data: the settings cannot be written as JSON text";
        }
        return "unknown settings error";
    }
};

}  // namespace

const std::error_category& settings_category() noexcept {
    // Categories are compared by address, so every code has to refer to this one instance.
    static const SettingsCategory category;
    return category;
}

std::error_code make_error_code(SettingsErrc code) noexcept {
    return {static_cast<int>(code), settings_category()};
}

}  // namespace qel
