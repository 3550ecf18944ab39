#include "hex.hpp"

#include <string>

#include "text.hpp"

namespace vantor::hex {

namespace {

constexpr char kLowerDigits[] = "0123456789abcdef";
constexpr char kUpperDigits[] = "0123456789ABCDEF";

std::string encode_with(const Bytes& bytes, const char* digits) {
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string encode_lower(const Bytes& bytes) { return encode_with(bytes, kLowerDigits); }

std::string encode_upper(const Bytes& bytes) { return encode_with(bytes, kUpperDigits); }

std::string DecodeError::debug() const {
  if (kind == Kind::OddLength) return "OddLength";
  // A byte is shown as the character with the same code (Latin-1 above 127).
  return "InvalidHexCharacter { c: " + text::debug_char(static_cast<char32_t>(c)) +
         ", index: " + std::to_string(index) + " }";
}

Result<Bytes, DecodeError> decode(std::string_view text) {
  if (text.size() % 2 != 0) return unexpected(DecodeError{DecodeError::Kind::OddLength});
  Bytes bytes(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto high_char = static_cast<unsigned char>(text[i]);
    const auto low_char = static_cast<unsigned char>(text[i + 1]);
    const int high = digit_value(high_char);
    if (high < 0) {
      return unexpected(DecodeError{DecodeError::Kind::InvalidHexCharacter, high_char, i});
    }
    const int low = digit_value(low_char);
    if (low < 0) {
      return unexpected(DecodeError{DecodeError::Kind::InvalidHexCharacter, low_char, i + 1});
    }
    bytes[i / 2] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return bytes;
}

}  // namespace vantor::hex
