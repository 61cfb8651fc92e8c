#include <qel_sync/text/utf8.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qel {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

using Byte = unsigned char;

// Length of the run of ASCII bytes at the start of [p, end). Git's output is
// almost always ASCII, so eight bytes are checked at a time.
std::size_t ascii_run(const Byte* p, const Byte* end) {
    const Byte* start = p;
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if ((word & 0x8080808080808080ULL) != 0) {
            break;
        }
        p += 8;
    }
    while (p < end && *p < 0x80) {
        ++p;
    }
    return static_cast<std::size_t>(p - start);
}

// Length of the well-formed non-ASCII sequence at p, or 0 when it is
// ill-formed; then `bad` receives the length of its maximal ill-formed
// subpart (at least 1). The ranges of the second byte exclude overlong
// forms, surrogates and code points above U+10FFFF, so a lead byte followed
// by a byte outside them is a subpart of its own.
std::size_t sequence_length(const Byte* p, const Byte* end, std::size_t& bad) {
    const Byte lead = p[0];
    std::size_t continuation_count;
    Byte low = 0x80;
    Byte high = 0xBF;
    if (lead < 0xC2) {
        bad = 1;
        return 0;
    } else if (lead < 0xE0) {
        continuation_count = 1;
    } else if (lead < 0xF0) {
        continuation_count = 2;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead < 0xF5) {
        continuation_count = 3;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        bad = 1;
        return 0;
    }
    const auto available = static_cast<std::size_t>(end - p);
    for (std::size_t i = 1; i <= continuation_count; ++i) {
        if (i >= available || p[i] < low || p[i] > high) {
            bad = i;
            return 0;
        }
        low = 0x80;
        high = 0xBF;
    }
    return continuation_count + 1;
}

// Length of the well-formed prefix of [p, end).
std::size_t valid_prefix(const Byte* p, const Byte* end) {
    const Byte* start = p;
    while (p < end) {
        p += ascii_run(p, end);
        if (p == end) {
            break;
        }
        std::size_t bad = 0;
        const std::size_t length = sequence_length(p, end, bad);
        if (length == 0) {
            break;
        }
        p += length;
    }
    return static_cast<std::size_t>(p - start);
}

const Byte* bytes_of(std::string_view text) {
    return reinterpret_cast<const Byte*>(text.data());
}

// Encoded length of a White_Space character at the start of valid UTF-8
// text, or 0.
std::size_t leading_white_space(std::string_view t) {
    if (t.empty()) {
        return 0;
    }
    const auto b0 = static_cast<Byte>(t[0]);
    if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) {
        return 1;
    }
    if (t.size() >= 2 && b0 == 0xC2) {
        const auto b1 = static_cast<Byte>(t[1]);
        return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;  // U+0085, U+00A0
    }
    if (t.size() < 3) {
        return 0;
    }
    const auto b1 = static_cast<Byte>(t[1]);
    const auto b2 = static_cast<Byte>(t[2]);
    if (b0 == 0xE1) {
        return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;  // U+1680
    }
    if (b0 == 0xE2 && b1 == 0x80) {
        // U+2000..U+200A, U+2028, U+2029, U+202F
        return ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;
    }
    if (b0 == 0xE2 && b1 == 0x81) {
        return b2 == 0x9F ? 3 : 0;  // U+205F
    }
    if (b0 == 0xE3) {
        return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;  // U+3000
    }
    return 0;
}

// Encoded length of a White_Space character at the end of valid UTF-8 text,
// or 0. Each candidate suffix must be one whole white space encoding: a
// shorter match inside it (a space followed by a two-byte character) is not
// the last character.
std::size_t trailing_white_space(std::string_view t) {
    for (std::size_t length = 1; length <= 3 && length <= t.size(); ++length) {
        if (leading_white_space(t.substr(t.size() - length)) == length) {
            return length;
        }
    }
    return 0;
}

// Feeds one piece through the decoder state, handing each run of valid
// text and each replacement to `emit`.
template <class Emit>
void decode_piece(Utf8LossyDecoder::Pending& pending, std::string_view piece, Emit emit,
                  bool& replaced) {
    const Byte* p = bytes_of(piece);
    const Byte* const end = p + piece.size();
    // The sequence that the previous piece left unfinished, one byte at a
    // time: each byte either completes it, leaves it unfinished, or is the
    // first that does not fit (the bytes before it are then one ill-formed
    // subpart, and the byte starts afresh).
    while (pending.size > 0 && p < end) {
        pending.bytes[pending.size++] = *p;
        std::size_t bad = 0;
        const std::size_t length =
            sequence_length(pending.bytes, pending.bytes + pending.size, bad);
        if (length > 0) {
            emit(std::string_view(reinterpret_cast<const char*>(pending.bytes), length));
            pending.size = 0;
            ++p;
        } else if (bad == pending.size) {
            ++p;
        } else {
            emit(kReplacement);
            replaced = true;
            pending.size = 0;
        }
    }
    while (p < end) {
        const std::size_t valid = valid_prefix(p, end);
        emit(std::string_view(reinterpret_cast<const char*>(p), valid));
        p += valid;
        if (p == end) {
            break;
        }
        std::size_t bad = 0;
        sequence_length(p, end, bad);
        if (bad == static_cast<std::size_t>(end - p)) {
            // Unfinished at the end of the piece (or a single bad byte
            // there, which the next piece or finish() reports the same).
            for (; p < end; ++p) {
                pending.bytes[pending.size++] = *p;
            }
            break;
        }
        emit(kReplacement);
        replaced = true;
        p += bad;
    }
}

}  // namespace

void Utf8LossyDecoder::decode(std::string_view piece, std::string& out) {
    decode_piece(
        pending_, piece, [&out](std::string_view text) { out.append(text); }, replaced_);
}

void Utf8LossyDecoder::finish(std::string& out) {
    if (pending_.size > 0) {
        out.append(kReplacement);
        replaced_ = true;
        pending_.size = 0;
    }
}

std::size_t Utf8LossyDecoder::measure(std::string_view piece) {
    std::size_t size = 0;
    decode_piece(
        pending_, piece, [&size](std::string_view text) { size += text.size(); }, replaced_);
    return size;
}

std::size_t Utf8LossyDecoder::measure_finish() {
    const std::size_t size = pending_.size > 0 ? kReplacement.size() : 0;
    replaced_ = replaced_ || pending_.size > 0;
    pending_.size = 0;
    return size;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    const Byte* p = bytes_of(bytes);
    const Byte* const end = p + bytes.size();
    std::size_t valid = valid_prefix(p, end);
    if (valid == bytes.size()) {
        return std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size() + kReplacement.size());
    while (true) {
        out.append(reinterpret_cast<const char*>(p), valid);
        p += valid;
        if (p == end) {
            break;
        }
        std::size_t bad = 0;
        sequence_length(p, end, bad);
        out.append(kReplacement);
        p += bad;
        valid = valid_prefix(p, end);
    }
    return out;
}

std::size_t well_formed_sequence_length(const unsigned char* p, const unsigned char* end) {
    std::size_t bad = 0;
    return sequence_length(p, end, bad);
}

char32_t next_code_point(std::string_view valid_text, std::size_t& i) {
    const auto b0 = static_cast<Byte>(valid_text[i]);
    auto cont = [&](std::size_t k) {
        return static_cast<char32_t>(static_cast<Byte>(valid_text[i + k]) & 0x3Fu);
    };
    char32_t c;
    std::size_t length;
    if (b0 < 0x80) {
        c = b0;
        length = 1;
    } else if (b0 < 0xE0) {
        c = ((b0 & 0x1Fu) << 6) | cont(1);
        length = 2;
    } else if (b0 < 0xF0) {
        c = ((b0 & 0x0Fu) << 12) | (cont(1) << 6) | cont(2);
        length = 3;
    } else {
        c = ((b0 & 0x07u) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
        length = 4;
    }
    i += length;
    return c;
}

void append_utf8(std::string& out, char32_t c) {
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

bool is_valid_utf8(std::string_view bytes) {
    const Byte* p = bytes_of(bytes);
    return valid_prefix(p, p + bytes.size()) == bytes.size();
}

std::string_view trim_white_space(std::string_view text) {
    while (const std::size_t n = leading_white_space(text)) {
        text.remove_prefix(n);
    }
    while (const std::size_t n = trailing_white_space(text)) {
        text.remove_suffix(n);
    }
    return text;
}

}  // namespace qel
