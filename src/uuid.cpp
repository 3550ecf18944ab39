/*
 * Parses a UUID typed as text into 16 bytes, or into an Error that names the first problem found.
 * parse has body_of strip braces or the urn:uuid: prefix. It then rejects the first byte that is
 * neither a hex digit nor a hyphen, checks either the simple length or the hyphen count and group
 * lengths, and decodes only after all of these pass. Error::reason turns an Error into its message
 * line, where named shows an offending character as itself or as its escape.
 */
#include "uuid.hpp"

#include <optional>

#include "hex.hpp"
#include "text.hpp"

namespace vantor::uuid {

namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
// These lengths sum to 32, the simple form's length, and reason indexes this array by
// Error::group.
constexpr std::array<std::size_t, 5> kGroupLengths = {8, 4, 4, 4, 12};
constexpr std::size_t kSimpleLength = 32;

// The digits of the UUID without braces or prefix, and where they start in the text.
struct Body {
  std::string_view digits;
  // Bytes stripped from the front: 1 for braces, 9 for the prefix. It is added to an index into
  // digits to give a position in the whole text.
  std::size_t offset = 0;
  bool bare = true;  // neither braces nor prefix: the 32-digit form is allowed
};

// Braces are tried before the prefix and need both ends, so "{abc" stays bare and its '{' later
// fails as a character at position 1. The prefix match is case-sensitive, so "URN:UUID:..." stays
// bare too.
Body body_of(std::string_view text) {
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    return Body{text.substr(1, text.size() - 2), 1, false};
  }
  if (text.substr(0, kUrnPrefix.size()) == kUrnPrefix) {
    return Body{text.substr(kUrnPrefix.size()), kUrnPrefix.size(), false};
  }
  return Body{text, 0, true};
}

// Decodes the code point that starts at byte pos, using only the well-formed UTF-8 from there on.
// If the bytes at pos are already ill-formed, it gives U+FFFD.
char32_t character_at(std::string_view text, std::size_t pos) {
  const std::string_view rest = text.substr(pos);
  const auto invalid = text::validate_utf8(rest);
  if (invalid && invalid->valid_up_to == 0) return U'\uFFFD';
  std::size_t at = 0;
  return text::next_code_point(invalid ? rest.substr(0, invalid->valid_up_to) : rest, at);
}

// Positions count bytes from 1. In "urn:uuid:67e55044-10b1 426f..." the space is digits[13], so
// its position is 9 + 13 + 1 = 23.
std::optional<Error> first_invalid_character(const Body& body, std::string_view text) {
  for (std::size_t i = 0; i < body.digits.size(); ++i) {
    const char c = body.digits[i];
    if (c == '-' || hex::digit_value(c) >= 0) continue;
    const std::size_t pos = body.offset + i;
    return Error{Error::Kind::InvalidCharacter, character_at(text, pos), pos + 1};
  }
  return std::nullopt;
}

// Checks the hyphenated layout of digits known to hold only hex digits and hyphens.
std::optional<Error> layout_error(std::string_view digits) {
  std::size_t start = 0;
  for (std::size_t group = 0; group < kGroupLengths.size(); ++group) {
    // parse calls this only with exactly four hyphens, so groups 0 to 3 end at a hyphen and group
    // 4 runs to the end.
    std::size_t end = digits.find('-', start);
    if (end == std::string_view::npos) end = digits.size();
    // The first group with a wrong length is reported: "67e5504-410b1-..." stops at group 0 with
    // found 7.
    if (end - start != kGroupLengths[group]) {
      return Error{Error::Kind::GroupLength, 0, 0, group, end - start};
    }
    start = end + 1;
  }
  return std::nullopt;
}

// The character as a reason names it: itself, or its escape when it is a control
// character or a combining mark, which would disturb or hide in the message line.
std::string named(char32_t c) {
  std::string out;
  if (text::is_printable(c) && !text::is_grapheme_extend(c)) {
    text::append_utf8(out, c);
    return out;
  }
  const std::string quoted = text::debug_char(c);  // in single quotes
  return quoted.substr(1, quoted.size() - 2);
}

// Expects exactly 32 hex digits among the hyphens, which parse has already checked. An
// even-numbered digit sets the high nibble and an odd one ORs in the low, so "67" gives 0x60 and
// then 0x67.
Uuid decode(std::string_view digits) {
  Uuid bytes{};
  std::size_t n = 0;
  for (const char c : digits) {
    if (c == '-') continue;
    const auto nibble = static_cast<std::uint8_t>(hex::digit_value(c));
    bytes[n / 2] = static_cast<std::uint8_t>(n % 2 == 0 ? nibble << 4 : bytes[n / 2] | nibble);
    ++n;
  }
  return bytes;
}

}  // namespace

std::string Error::reason() const {
  switch (kind) {
    case Kind::InvalidCharacter: {
      std::string out =
          "invalid character: expected an optional prefix of `urn:uuid:` followed by "
          "[0-9a-fA-F-], found `";
      return out + named(character) + "` at " + std::to_string(position);
    }
    case Kind::SimpleLength:
      return "invalid length: expected length 32 for simple format, found " + std::to_string(found);
    case Kind::GroupCount:
      return "invalid group count: expected 5, found " + std::to_string(found);
    case Kind::GroupLength:
      return "invalid group length in group " + std::to_string(group) + ": expected " +
             std::to_string(kGroupLengths[group]) + ", found " + std::to_string(found);
  }
  // Reached only for a value outside the enumerators.
  return {};
}

// The empty text is bare, has no hyphens, and so fails with SimpleLength, found 0. Braces or the
// prefix without any hyphen skip the length check and count as one group.
Result<Uuid, Error> parse(std::string_view text) {
  const Body body = body_of(text);
  if (auto error = first_invalid_character(body, text)) return unexpected(*error);
  std::size_t hyphens = 0;
  for (const char c : body.digits) hyphens += c == '-' ? 1 : 0;
  if (hyphens == 0 && body.bare) {
    if (body.digits.size() != kSimpleLength) {
      return unexpected(Error{Error::Kind::SimpleLength, 0, 0, 0, body.digits.size()});
    }
    return decode(body.digits);
  }
  // found counts groups, one more than the hyphens: "6-7-e-5-5-0" gives 6.
  if (hyphens != kGroupLengths.size() - 1) {
    return unexpected(Error{Error::Kind::GroupCount, 0, 0, 0, hyphens + 1});
  }
  if (auto error = layout_error(body.digits)) return unexpected(*error);
  return decode(body.digits);
}

}  // namespace vantor::uuid
