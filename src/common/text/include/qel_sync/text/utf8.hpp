#pragma once

// UTF-8 as the library reads it from git, the environment and the settings
// file, and as a program over the library shows it: validation, decoding with
// replacement (whole or in pieces), stepping through code points, encoding,
// and trimming of Unicode white space.
//
// Calling sequence:
//
//     std::string shown = qel::decode_utf8_lossy(bytes_from_git);
//     // or, for output that arrives in pieces:
//     qel::Utf8LossyDecoder decoder;
//     for (auto piece : pieces) decoder.decode(piece, shown);
//     decoder.finish(shown);
//
// Failures: none. Ill-formed input is replaced (U+FFFD), never reported as an
// error; next_code_point and trim_white_space expect text that is_valid_utf8
// accepted and check nothing. Nothing allocates more than its result.
//
// Threads: every function may be called from any thread; one
// Utf8LossyDecoder holds one stream's state and is used by one thread at a
// time.

#include <cstddef>
#include <string>
#include <string_view>

namespace qel {

// Reads `bytes` as UTF-8 and replaces each maximal ill-formed subpart with
// U+FFFD, as the Unicode Standard recommends. Never fails.
std::string decode_utf8_lossy(std::string_view bytes);

// Decoding with replacement of bytes that arrive in pieces: the pieces
// decode to what decode_utf8_lossy gives for them joined, without ever
// being joined. A sequence cut by the end of a piece waits (at most three
// bytes) for the next one.
class Utf8LossyDecoder {
  public:
    // Appends the decoded text of `piece` to `out`.
    void decode(std::string_view piece, std::string& out);
    // Appends what a sequence left unfinished by the last piece stands for.
    void finish(std::string& out);
    // The number of bytes decode() and finish() would append.
    std::size_t measure(std::string_view piece);
    std::size_t measure_finish();
    // True once an ill-formed sequence was replaced (a replacement can be as
    // long as what it replaces, so the size does not tell).
    bool replaced_any() const { return replaced_; }

    struct Pending {
        unsigned char bytes[4] = {};
        std::size_t size = 0;
    };

  private:
    Pending pending_;
    bool replaced_ = false;
};

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The length (2 to 4) of the well-formed multi-byte sequence that starts at
// `p`, or 0 when [p, end) does not start with one (an ASCII byte included):
// no overlong form, no encoded surrogate, nothing above U+10FFFF, nothing cut
// off by `end`. For scanners that check text as they go.
std::size_t well_formed_sequence_length(const unsigned char* p, const unsigned char* end);

// The code point that starts at `i` in well-formed UTF-8 text, advancing `i`
// past it. The text must be valid (is_valid_utf8); nothing is checked.
char32_t next_code_point(std::string_view valid_text, std::size_t& i);

// Appends the UTF-8 encoding of `c`, a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

// Removes characters with the Unicode White_Space property from both ends of
// valid UTF-8 text.
std::string_view trim_white_space(std::string_view text);

}  // namespace qel
