// UUIDs typed on the command line. Hexadecimal digits in either case, in one of
// four forms: 32 digits; 36 characters in groups of 8-4-4-4-12 digits joined by
// hyphens; that hyphenated form in braces; that hyphenated form after the prefix
// "urn:uuid:". The 16 bytes are the 32 digits in text order, first digit high.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "result.hpp"

namespace vantor::uuid {

using Uuid = std::array<std::uint8_t, 16>;

// Why a text is not a UUID. Problems are looked for in this order: a character
// that is neither a hexadecimal digit nor a hyphen; the length of a form without
// hyphens; the number of hyphens; the group lengths from the first group on.
struct Error final {
  enum class Kind { InvalidCharacter, SimpleLength, GroupCount, GroupLength };
  Kind kind = Kind::InvalidCharacter;
  char32_t character = 0;    // InvalidCharacter: the offending character
  std::size_t position = 0;  // InvalidCharacter: its position in the whole text, from 1
  std::size_t group = 0;     // GroupLength: the group, counted from 0
  std::size_t found = 0;     // SimpleLength, GroupLength: the length; GroupCount: the groups

  // The reason as the command line shows it, e.g. "invalid group count:
  // expected 5, found 3". An invalid character that is a control character or a
  // combining mark is named by its escape (\r, \u{301}), so it cannot disturb the line.
  std::string reason() const;
};

// `text` is expected to be UTF-8; an ill-formed byte is reported as U+FFFD.
Result<Uuid, Error> parse(std::string_view text);

}  // namespace vantor::uuid
