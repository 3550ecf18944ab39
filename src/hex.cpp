#include "hex.hpp"

#include <array>
#include <cstring>
#include <string>

#include "text.hpp"

namespace vantor::hex {

namespace {

constexpr std::uint8_t kNotDigit = 0xFF;

// The value of every byte read as a digit, kNotDigit for a byte that is none:
// one load per character instead of a chain of range tests.
constexpr std::array<std::uint8_t, 256> kDigitValues = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(kNotDigit);
  for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 6; ++i) {
    values['a' + i] = static_cast<std::uint8_t>(10 + i);
    values['A' + i] = static_cast<std::uint8_t>(10 + i);
  }
  return values;
}();

// The two digits of every byte value, high digit first.
using DigitPairs = std::array<std::array<char, 2>, 256>;

constexpr DigitPairs digit_pairs(const char (&digits)[17]) {
  DigitPairs pairs{};
  for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i] = {digits[i >> 4], digits[i & 0x0F]};
  return pairs;
}

constexpr DigitPairs kLowerPairs = digit_pairs("0123456789abcdef");
constexpr DigitPairs kUpperPairs = digit_pairs("0123456789ABCDEF");

void encode_into(char* out, std::span<const std::uint8_t> bytes, const DigitPairs& pairs) {
  for (const std::uint8_t byte : bytes) {
    std::memcpy(out, pairs[byte].data(), 2);
    out += 2;
  }
}

std::string encode_with(const Bytes& bytes, const DigitPairs& pairs) {
  std::string out(bytes.size() * 2, '\0');
  encode_into(out.data(), bytes, pairs);
  return out;
}

// The failure for the pair of digits at `i`, at least one of which is not a digit.
DecodeError invalid_pair(std::string_view text, std::size_t i) {
  const std::size_t at = digit_value(text[i]) < 0 ? i : i + 1;
  return DecodeError{DecodeError::Kind::InvalidHexCharacter, static_cast<unsigned char>(text[at]),
                     at};
}

}  // namespace

int digit_value(char c) {
  const std::uint8_t value = kDigitValues[static_cast<unsigned char>(c)];
  return value == kNotDigit ? -1 : value;
}

std::string encode_lower(const Bytes& bytes) { return encode_with(bytes, kLowerPairs); }

std::string encode_upper(const Bytes& bytes) { return encode_with(bytes, kUpperPairs); }

void append_lower(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t start = out.size();
  out.resize(start + bytes.size() * 2);
  encode_into(out.data() + start, bytes, kLowerPairs);
}

std::string DecodeError::debug() const {
  if (kind == Kind::OddLength) return "OddLength";
  // A byte is shown as the character with the same code (Latin-1 above 127).
  return "InvalidHexCharacter { c: " + text::debug_char(static_cast<char32_t>(c)) +
         ", index: " + std::to_string(index) + " }";
}

Result<Bytes, DecodeError> decode(std::string_view text) {
  if (text.size() % 2 != 0) return unexpected(DecodeError{DecodeError::Kind::OddLength});
  Bytes bytes(text.size() / 2);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* out = bytes.data();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const std::uint8_t high = kDigitValues[in[i]];
    const std::uint8_t low = kDigitValues[in[i + 1]];
    // kNotDigit is the only table value above 0x0F.
    if ((high | low) > 0x0F) return unexpected(invalid_pair(text, i));
    *out++ = static_cast<std::uint8_t>(high << 4 | low);
  }
  return bytes;
}

}  // namespace vantor::hex
