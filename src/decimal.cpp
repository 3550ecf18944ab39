/*
 * Parses unsigned decimal command-line text through one template shared by the 32- and 64-bit
 * entry points, and maps each failure to the text the command line prints.
 */
#include "decimal.hpp"

#include <limits>

namespace vantor::decimal {

namespace {

template <typename T>
Result<T, Error> parse_unsigned(std::string_view text) {
  if (text.empty()) return unexpected(Error::Empty);
  if (text.front() == '+') {
    text.remove_prefix(1);
    // A lone "+" is reported as an invalid digit, not as an empty string.
    if (text.empty()) return unexpected(Error::InvalidDigit);
  }
  constexpr T kMax = std::numeric_limits<T>::max();
  T value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return unexpected(Error::InvalidDigit);
    const T digit = static_cast<T>(c - '0');
    // The check comes before the multiply, so nothing wraps: for 32 bits, 429496729 followed by 6
    // fails because (4294967295 - 6) / 10 is 429496728, while a 5 passes and gives 4294967295.
    if (value > (kMax - digit) / 10) return unexpected(Error::TooLarge);
    value = static_cast<T>(value * 10 + digit);
  }
  return value;
}

}  // namespace

std::string_view reason(Error error) {
  switch (error) {
    case Error::Empty:
      return "cannot parse integer from empty string";
    case Error::InvalidDigit:
      return "invalid digit found in string";
    case Error::TooLarge:
      return "number too large to fit in target type";
  }
  return "invalid digit found in string";
}

Result<std::uint32_t, Error> parse_u32(std::string_view text) {
  return parse_unsigned<std::uint32_t>(text);
}

Result<std::uint64_t, Error> parse_u64(std::string_view text) {
  return parse_unsigned<std::uint64_t>(text);
}

}  // namespace vantor::decimal
