// Hexadecimal text <-> bytes. Lowercase is what goes on the wire and in result
// lines, uppercase is what the trace shows; decoding accepts either case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "result.hpp"

namespace vantor::hex {

// The value of a hexadecimal digit in either case, or -1 for any other byte.
int digit_value(char c);

std::string encode_lower(const Bytes& bytes);
std::string encode_upper(const Bytes& bytes);

// Appends the lowercase digits of `bytes` to `out`, which grows once.
void append_lower(std::string& out, std::span<const std::uint8_t> bytes);

// Why a payload text is not hexadecimal.
struct DecodeError {
  enum class Kind { OddLength, InvalidHexCharacter };
  Kind kind = Kind::OddLength;
  unsigned char c = 0;    // the offending byte (InvalidHexCharacter only)
  std::size_t index = 0;  // its zero-based byte index in the text

  // "OddLength" or "InvalidHexCharacter { c: 'g', index: 1 }"; a byte above
  // 127 is shown as the Latin-1 character with that code.
  std::string debug() const;
};

// Decodes a payload text typed by the user: an even number of hexadecimal
// digits, no separators. An odd length fails before any character is looked at.
Result<Bytes, DecodeError> decode(std::string_view text);

}  // namespace vantor::hex
