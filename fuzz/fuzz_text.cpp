// Fuzzes the text utilities that every layer applies to input it does not
// control: the hexadecimal decoder (payload texts typed by the user), strict
// and lenient UTF-8 decoding (device lines, device URLs, text responses) and
// the quoted debug forms that failure lines show. Each result is checked
// against a reference written here from the definitions.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "hex.hpp"
#include "text.hpp"

namespace vantor::fuzz {
namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// These are ASCII-only case maps, so the expected encodings do not depend on any locale; digits
// and other bytes pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

void check_hex_decode(std::string_view input) {
  auto decoded = hex::decode(input);
  using Kind = hex::DecodeError::Kind;
  // Odd length is checked before any bad character: "zz1" must fail as OddLength even though 'z'
  // is not a digit.
  if (input.size() % 2 != 0) {
    check(!decoded && decoded.error().kind == Kind::OddLength, "hex: odd length not refused");
    check(decoded.error().debug() == "OddLength", "hex: odd length debug form");
    return;
  }
  // The reported failure must name the first non-digit, e.g. "0g" gives index 1 and byte 'g'.
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (digit_value(input[i]) >= 0) continue;
    check(!decoded, "hex: a non-digit was accepted");
    const hex::DecodeError& error = decoded.error();
    check(error.kind == Kind::InvalidHexCharacter, "hex: wrong failure kind");
    check(error.index == i, "hex: not the first offending byte");
    check(error.c == static_cast<unsigned char>(input[i]), "hex: wrong offending byte");
    const std::string debug = error.debug();
    // The offending byte may be a control or a lone high byte, so the debug form must show it
    // escaped rather than raw.
    check(is_utf8(debug) && !has_raw_control(debug), "hex: debug form not clean text", debug);
    return;
  }
  check(decoded.has_value(), "hex: digits refused");
  check(decoded->size() == input.size() / 2, "hex: wrong decoded size");
  // Re-encoding must give back the input with its letters folded to one case, e.g. "aB" decodes to
  // 0xAB, which encodes as "ab" and as "AB".
  std::string lowered;
  std::string uppered;
  for (char c : input) {
    lowered += lower(c);
    uppered += upper(c);
  }
  check(hex::encode_lower(*decoded) == lowered, "hex: lowercase round trip");
  check(hex::encode_upper(*decoded) == uppered, "hex: uppercase round trip");
}

// The code points a quoted form stands for, or nothing when it is not a
// well-formed quoted form delimited by `quote`.
std::optional<std::u32string> unquote(std::string_view quoted, char quote) {
  // Callers check is_utf8 on the quoted text before calling this, because code_points decodes
  // without validating. The size test stops a single quote character from counting as both
  // delimiters.
  if (quoted.size() < 2 || quoted.front() != quote || quoted.back() != quote) return std::nullopt;
  const std::vector<char32_t> inner = code_points(quoted.substr(1, quoted.size() - 2));
  std::u32string out;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char32_t c = inner[i];
    // Inside the form only the delimiter itself must be escaped; the other quote kind may appear
    // bare.
    if (c == static_cast<char32_t>(quote)) return std::nullopt;  // unescaped delimiter
    if (c != U'\\') {
      out += c;
      continue;
    }
    // A backslash at the very end escapes nothing, so the text is not a well-formed form.
    if (++i == inner.size()) return std::nullopt;
    switch (inner[i]) {
      case U't':
        out += U'\t';
        continue;
      case U'r':
        out += U'\r';
        continue;
      case U'n':
        out += U'\n';
        continue;
      case U'0':
        out += U'\0';
        continue;
      case U'\\':
        out += U'\\';
        continue;
      case U'"':
        out += U'"';
        continue;
      case U'\'':
        out += U'\'';
        continue;
      case U'u':
        break;
      default:
        return std::nullopt;
    }
    if (++i == inner.size() || inner[i] != U'{') return std::nullopt;
    char32_t value = 0;
    std::size_t digits = 0;
    for (++i; i < inner.size() && inner[i] != U'}'; ++i, ++digits) {
      const int digit = inner[i] < 0x80 ? digit_value(static_cast<char>(inner[i])) : -1;
      if (digit < 0 || (digit >= 10 && inner[i] < U'a')) return std::nullopt;  // lowercase only
      value = value << 4 | static_cast<char32_t>(digit);
    }
    // Reaching the end of the text means the closing brace never came.
    if (i == inner.size() || digits == 0 || digits > 8) return std::nullopt;
    out += value;
  }
  return out;
}

std::u32string as_u32(std::string_view valid) {
  const std::vector<char32_t> points = code_points(valid);
  return std::u32string(points.begin(), points.end());
}

void check_utf8(std::string_view input) {
  const RefUtf8Result expected = ref_validate_utf8(input);
  const std::optional<text::Utf8Error> error = text::validate_utf8(input);
  check(error.has_value() == !expected.valid, "validate_utf8 disagrees on validity");
  if (error) {
    check(error->valid_up_to == expected.valid_up_to, "validate_utf8: valid_up_to");
    check(error->error_len == expected.error_len, "validate_utf8: error_len");
  }

  const std::string lossy = text::utf8_lossy(input);
  check(lossy == ref_utf8_lossy(input), "utf8_lossy disagrees with the reference");
  check(is_utf8(lossy), "utf8_lossy gave ill-formed text");

  // Walking any bytes moves forward and stops exactly at the end.
  std::u32string walked;
  // The walk runs over raw input, which may be ill-formed, so only forward progress within the
  // text is checked; the decoded values are compared only when the input is valid.
  for (std::size_t pos = 0; pos < input.size();) {
    const std::size_t before = pos;
    walked += text::next_code_point(input, pos);
    check(pos > before && pos <= input.size(), "next_code_point did not advance within the text");
  }
  if (expected.valid) check(walked == as_u32(input), "next_code_point decoded wrongly");

  // Decoding the lossy text and encoding it again must give the same bytes, e.g. U+FFFD comes back
  // as EF BF BD.
  std::string encoded;
  for (char32_t c : as_u32(lossy)) text::append_utf8(encoded, c);
  check(encoded == lossy, "append_utf8 does not re-encode what was decoded");
}

void check_debug_quote(std::string_view input) {
  const std::string lossy = text::utf8_lossy(input);
  const std::string quoted = text::debug_quote(lossy);
  check(is_utf8(quoted), "debug_quote gave ill-formed text", quoted);
  check(!has_raw_control(quoted), "debug_quote let a control character through", quoted);
  check(unquote(quoted, '"') == as_u32(lossy), "debug_quote does not read back", quoted);
  // Outside its contract (ill-formed input) it must still stay in bounds and
  // give well-formed text.
  check(is_utf8(text::debug_quote(input)), "debug_quote passed ill-formed input through");
}

void check_debug_char(std::string_view input) {
  if (input.size() < 4) return;
  // The first four bytes are assembled little-endian. The masks then give a full 32-bit value, up
  // to 0x1FFFFF, the BMP including surrogates, and Latin-1 including C1 controls. Example: bytes
  // 41 D8 00 00 give 0xD841, and the 0xFF mask turns that into 0x41.
  const char32_t c = static_cast<char32_t>(static_cast<std::uint8_t>(input[0])) |
                     static_cast<char32_t>(static_cast<std::uint8_t>(input[1])) << 8 |
                     static_cast<char32_t>(static_cast<std::uint8_t>(input[2])) << 16 |
                     static_cast<char32_t>(static_cast<std::uint8_t>(input[3])) << 24;
  const char32_t masks[] = {0xFFFFFFFF, 0x1FFFFF, 0xFFFF, 0xFF};
  for (char32_t mask : masks) {
    const char32_t shown = c & mask;
    const std::string literal = text::debug_char(shown);
    check(is_utf8(literal) && !has_raw_control(literal), "debug_char not clean text", literal);
    check(unquote(literal, '\'') == std::u32string(1, shown), "debug_char does not read back",
          literal);
  }
}

}  // namespace
}  // namespace vantor::fuzz

// Every input goes through all four checks; check_debug_char looks only at the first four bytes
// and skips anything shorter.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  vantor::fuzz::check_hex_decode(input);
  vantor::fuzz::check_utf8(input);
  vantor::fuzz::check_debug_quote(input);
  vantor::fuzz::check_debug_char(input);
  return 0;
}
