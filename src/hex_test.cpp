/*
 * Tests the hex codec: encoding in both cases, decoding of either case, and a round trip of all
 * 256 byte values. It also covers the first failure a bad text reports, digit_value for every
 * byte, and appending to an existing string.
 */
#include "hex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantor::hex {
namespace {

struct CodecCase {
  const char* name;
  Bytes bytes;
  std::string lower;
  std::string upper;
};

// Each row gives the bytes and both spellings; the decode loop checks that lowercase and uppercase
// text both give the bytes back.
const CodecCase kCodecCases[] = {
    {"empty", {}, "", ""},
    {"one byte", {0xAB}, "ab", "AB"},
    {"frame", {0x01, 0x01, 0x00, 0xAB}, "010100ab", "010100AB"},
    {"extremes", {0x00, 0x0F, 0xF0, 0xFF}, "000ff0ff", "000FF0FF"},
};

TEST(HexCodec, EncodesAndDecodesBothCases) {
  for (const auto& row : kCodecCases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(encode_lower(row.bytes), row.lower);
    EXPECT_EQ(encode_upper(row.bytes), row.upper);
    for (const auto& text : {row.lower, row.upper}) {
      const auto decoded = decode(text);
      ASSERT_TRUE(decoded.has_value()) << decoded.error().debug();
      EXPECT_EQ(*decoded, row.bytes);
    }
  }
}

TEST(HexCodec, RoundTripsEveryByteValue) {
  Bytes all(256);
  // Every byte value appears once, so each table entry is exercised in both directions.
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  const auto decoded = decode(encode_lower(all));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, all);
}

TEST(HexCodec, DecodesMixedCase) {
  const auto decoded = decode("0A0b");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, (Bytes{0x0A, 0x0B}));
}

struct FailureCase {
  const char* name;
  std::string text;
  DecodeError::Kind kind;
  unsigned char c;
  std::size_t index;
  std::string debug;
};

// OddLength wins even when the characters are bad, as with "zzz". Otherwise the index is that of
// the bad byte within its pair. A byte above 127 appears as the UTF-8 form of its Latin-1
// character, and quote, NUL and no-break space are escaped.
const FailureCase kFailureCases[] = {
    {"odd length", "abc", DecodeError::Kind::OddLength, 0, 0, "OddLength"},
    {"odd length wins over a bad character", "zzz", DecodeError::Kind::OddLength, 0, 0,
     "OddLength"},
    {"second digit of a pair", "0g", DecodeError::Kind::InvalidHexCharacter, 'g', 1,
     "InvalidHexCharacter { c: 'g', index: 1 }"},
    {"first digit of a pair", "zz", DecodeError::Kind::InvalidHexCharacter, 'z', 0,
     "InvalidHexCharacter { c: 'z', index: 0 }"},
    {"first bad byte from the start", "00x0g0", DecodeError::Kind::InvalidHexCharacter, 'x', 2,
     "InvalidHexCharacter { c: 'x', index: 2 }"},
    {"byte above 127 as Latin-1", "0\xe9", DecodeError::Kind::InvalidHexCharacter, 0xE9, 1,
     "InvalidHexCharacter { c: '\xc3\xa9', index: 1 }"},
    {"no-break space byte is escaped", "\xa0\x30", DecodeError::Kind::InvalidHexCharacter, 0xA0, 0,
     "InvalidHexCharacter { c: '\\u{a0}', index: 0 }"},
    {"single quote", "'0", DecodeError::Kind::InvalidHexCharacter, '\'', 0,
     "InvalidHexCharacter { c: '\\'', index: 0 }"},
    {"space", "0 ", DecodeError::Kind::InvalidHexCharacter, ' ', 1,
     "InvalidHexCharacter { c: ' ', index: 1 }"},
    {"NUL", std::string("0\0", 2), DecodeError::Kind::InvalidHexCharacter, 0, 1,
     "InvalidHexCharacter { c: '\\0', index: 1 }"},
    {"prefix is not allowed", "0x00", DecodeError::Kind::InvalidHexCharacter, 'x', 1,
     "InvalidHexCharacter { c: 'x', index: 1 }"},
};

TEST(HexDecode, ReportsTheFirstFailure) {
  for (const auto& row : kFailureCases) {
    SCOPED_TRACE(row.name);
    const auto decoded = decode(row.text);
    ASSERT_FALSE(decoded.has_value());
    const DecodeError& error = decoded.error();
    EXPECT_EQ(error.kind, row.kind);
    // c and index carry meaning only for InvalidHexCharacter, so OddLength rows skip them.
    if (row.kind == DecodeError::Kind::InvalidHexCharacter) {
      EXPECT_EQ(error.c, row.c);
      EXPECT_EQ(error.index, row.index);
    }
    EXPECT_EQ(error.debug(), row.debug);
  }
}

TEST(HexDigit, ValuesEveryByte) {
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    // The expected value comes from plain range tests, independent of the lookup table.
    int expected = -1;
    if (byte >= '0' && byte <= '9') expected = byte - '0';
    if (byte >= 'a' && byte <= 'f') expected = byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F') expected = byte - 'A' + 10;
    EXPECT_EQ(digit_value(static_cast<char>(byte)), expected);
  }
}

// Deep inside a long text, a bad character is still reported at its own index,
// whichever digit of its pair it is, and a later one does not matter.
TEST(HexDecode, ReportsTheFirstFailureOfALongText) {
  // 300 bytes of 0x5A give 600 digits with nothing bad among them, so only the planted bytes can
  // fail.
  const std::string digits = encode_lower(Bytes(300, 0x5A));
  struct Case {
    std::size_t first;
    std::size_t later;
  };
  // The cases cover both digits of one pair (254 and 255 share pair 127), neighbouring pairs (255
  // and 256), the last pair, and a later bad byte at the far end of the text.
  for (const Case& row : {Case{0, 1}, Case{1, 599}, Case{254, 255}, Case{255, 256}, Case{598, 599},
                          Case{599, 599}}) {
    SCOPED_TRACE(row.first);
    std::string text = digits;
    text[row.later] = 'g';
    // Written after the later byte so that when both indices match, as in the last case, 0xFF is
    // the byte left in place.
    text[row.first] = '\xFF';
    const auto decoded = decode(text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().index, row.first);
    EXPECT_EQ(decoded.error().c, 0xFF);
  }
}

TEST(HexEncode, AppendsToWhatIsThere) {
  std::string out = "01";
  append_lower(out, Bytes{0xAB, 0x00, 0xFF});
  EXPECT_EQ(out, "01ab00ff");
  // An empty span appends nothing.
  append_lower(out, Bytes{});
  EXPECT_EQ(out, "01ab00ff");
}

}  // namespace
}  // namespace vantor::hex
