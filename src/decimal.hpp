// Decimal integers typed on the command line: an optional single '+' followed by
// at least one digit 0-9, nothing else. A value beyond the target width is
// refused, never wrapped. Digits are read from the left and the first problem met
// is the one reported, so "4294967296x" is too large for 32 bits before its 'x'
// is reached.
#pragma once

#include <cstdint>
#include <string_view>

#include "result.hpp"

namespace vantor::decimal {

enum class Error {
  Empty,         // the text is empty
  InvalidDigit,  // a character other than a digit, a lone '+', or a '-'
  TooLarge,      // the value does not fit the target width
};

// The reason as the command line shows it: "cannot parse integer from empty
// string", "invalid digit found in string", "number too large to fit in target type".
std::string_view reason(Error error);

Result<std::uint32_t, Error> parse_u32(std::string_view text);
Result<std::uint64_t, Error> parse_u64(std::string_view text);

}  // namespace vantor::decimal
