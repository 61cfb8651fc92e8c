#include <windows.h>

#include <optional>
#include <vector>

#include "tamber/environment.hpp"

namespace qel::tamber {

namespace {

// UTF-16 to UTF-8; nullopt on an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(const wchar_t* text, std::size_t length) {
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        char32_t c = static_cast<char16_t>(text[i]);
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == length) {
                return std::nullopt;
            }
            const char32_t low = static_cast<char16_t>(text[i + 1]);
            if (low < 0xDC00 || low > 0xDFFF) {
                return std::nullopt;
            }
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

EnvVar read_env_var(const char* name) {
    const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
    std::vector<wchar_t> buffer(256);
    for (;;) {
        // A return of 0 means either "not found" or an empty value; only the
        // last error tells them apart.
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(),
                                                     static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return {};
            }
            return EnvVar{EnvStatus::Set, {}};
        }
        if (length < buffer.size()) {
            auto text = utf16_to_utf8(buffer.data(), length);
            if (!text) {
                return EnvVar{EnvStatus::NotUnicode, {}};
            }
            return EnvVar{EnvStatus::Set, std::move(*text)};
        }
        // Too small: `length` is the size needed, terminator included.
        buffer.resize(length);
    }
}

}  // namespace qel::tamber
