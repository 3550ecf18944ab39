// Unicode facts and text forms shared by every layer: UTF-8 validation and
// decoding, the White_Space property, and the quoted "debug" forms of texts and
// characters used in failure lines and command-line messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.hpp"

namespace vantor::text {

// Where strict UTF-8 validation stopped.
struct Utf8Error {
  std::size_t valid_up_to = 0;             // leading bytes that are well-formed
  std::optional<std::uint8_t> error_len;  // 1 to 3: the maximal ill-formed subpart;
                                          // absent when the input ends mid-sequence
};

// Empty when `bytes` is well-formed UTF-8.
std::optional<Utf8Error> validate_utf8(std::string_view bytes);

// Decodes leniently: each maximal ill-formed subpart becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Decodes the code point that starts at `pos` of well-formed UTF-8 text and
// advances `pos` past it.
char32_t next_code_point(std::string_view valid_utf8, std::size_t& pos);

void append_utf8(std::string& out, char32_t c);

bool is_white_space(char32_t c);      // the White_Space property
// The White_Space property of an ASCII character: the space, and tab to
// carriage return. Inline, for loops over device lines.
constexpr bool is_ascii_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_printable(char32_t c);        // general category not Cc Cf Cs Co Cn Zl Zp Zs, or U+0020
bool is_grapheme_extend(char32_t c);  // the Grapheme_Extend property (combining marks)

// A text in double quotes: '"' and '\' get a backslash; tab, CR, LF and NUL are
// \t \r \n \0; other non-printable characters and combining marks are \u{hex}.
// `valid_utf8` must be well-formed.
std::string debug_quote(std::string_view valid_utf8);

// A character literal in single quotes, with the same escapes, except that a
// single quote (not a double quote) gets a backslash.
std::string debug_char(char32_t c);

}  // namespace vantor::text
