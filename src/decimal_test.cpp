/*
 * Table-driven checks of parse_u32 and parse_u64 against accepted forms, refused forms and the
 * width limits, and of the three reason texts.
 */
#include "decimal.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vantor::decimal {
namespace {

TEST(DecimalTest, ParsesUnsigned32BitValues) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
    // Read only when `value` is empty; the {} in success rows is never compared.
    Error error;
  };
  // Leading zeros and one '+' are accepted. A '-' even before zero, spaces, a hex prefix and an
  // exponent are all invalid digits. 4294967296 is the first value too large for 32 bits.
  const Case cases[] = {
      {"0", 0, {}},
      {"7", 7, {}},
      {"+7", 7, {}},
      {"007", 7, {}},
      {"4294967295", 4294967295U, {}},
      {"", std::nullopt, Error::Empty},
      {"+", std::nullopt, Error::InvalidDigit},
      {"-", std::nullopt, Error::InvalidDigit},
      {"-7", std::nullopt, Error::InvalidDigit},
      {"-0", std::nullopt, Error::InvalidDigit},
      {"++7", std::nullopt, Error::InvalidDigit},
      {" 7", std::nullopt, Error::InvalidDigit},
      {"7 ", std::nullopt, Error::InvalidDigit},
      {"0x10", std::nullopt, Error::InvalidDigit},
      {"1e3", std::nullopt, Error::InvalidDigit},
      {"\xd9\xa3", std::nullopt, Error::InvalidDigit},  // ARABIC-INDIC DIGIT THREE
      {"4294967296", std::nullopt, Error::TooLarge},
      {"99999999999", std::nullopt, Error::TooLarge},
      // Read from the left: the overflow is met before the stray character.
      {"4294967296x", std::nullopt, Error::TooLarge},
      {"42x94967296", std::nullopt, Error::InvalidDigit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    const auto parsed = parse_u32(c.text);
    // Stops the case before `*parsed` is read when success and failure disagree.
    ASSERT_EQ(parsed.has_value(), c.value.has_value());
    if (c.value) {
      EXPECT_EQ(*parsed, *c.value);
    } else {
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
}

TEST(DecimalTest, Parses64BitValuesUpToTheLargest) {
  EXPECT_EQ(*parse_u64("4294967296"), 4294967296ULL);
  // A leading '+' is allowed right at the 64-bit maximum, and one more than that is too large.
  EXPECT_EQ(*parse_u64("+18446744073709551615"), 18446744073709551615ULL);
  EXPECT_EQ(parse_u64("18446744073709551616").error(), Error::TooLarge);
  EXPECT_EQ(parse_u64("").error(), Error::Empty);
  EXPECT_EQ(parse_u64("-1").error(), Error::InvalidDigit);
}

TEST(DecimalTest, ReasonsAreTheCommandLineTexts) {
  EXPECT_EQ(reason(Error::Empty), "cannot parse integer from empty string");
  EXPECT_EQ(reason(Error::InvalidDigit), "invalid digit found in string");
  EXPECT_EQ(reason(Error::TooLarge), "number too large to fit in target type");
}

}  // namespace
}  // namespace vantor::decimal
