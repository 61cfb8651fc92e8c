#pragma once

// Conversion between UTF-8 and the UTF-16 that Windows uses for names,
// command lines and environment values. Written without the platform's
// converters so that it behaves the same (and is tested) everywhere; a
// wchar_t holds one UTF-16 code unit (on Windows; elsewhere a wchar_t is
// wider, and each still holds one code unit).
//
// Calling sequence:
//
//     std::wstring name = qel::utf8_to_utf16_lossy(path_text);   // to Win32
//     auto text = qel::utf16_to_utf8(name_from_win32);           // back
//     if (!text) { /* an unpaired surrogate: no UTF-8 spelling */ }
//
// Failures: utf16_to_utf8 answers nullopt for an unpaired surrogate, which
// UTF-8 cannot carry; the _lossy forms never fail and replace what they
// cannot convert with U+FFFD. Nothing throws beyond std::bad_alloc.
//
// Threads: every function may be called from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace qel {

// `text` as UTF-16; ill-formed UTF-8 is decoded with replacement first
// (decode_utf8_lossy), so the result is always well-formed.
std::wstring utf8_to_utf16_lossy(std::string_view text);

// `text` as UTF-8, or nullopt when it holds an unpaired surrogate (which
// UTF-8 cannot carry).
std::optional<std::string> utf16_to_utf8(std::wstring_view text);

// `text` as UTF-8, each unpaired surrogate replaced by U+FFFD (as Windows'
// own converter does), for text that is shown or parsed rather than used to
// name something.
std::string utf16_to_utf8_lossy(std::wstring_view text);

}  // namespace qel
