/*
 * Checks the text module against tables: strict UTF-8 validation and where it stops, lenient
 * decoding, encoding and decoding at each length boundary, the three Unicode property lookups and
 * their tables, and the quoted debug forms. SCOPED_TRACE puts each row's name on any failure.
 */
#include "text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "unicode_tables.hpp"

namespace vantor::text {
namespace {

struct ValidateCase {
  const char* name;
  std::string bytes;
  std::optional<Utf8Error> error;
};

Utf8Error ill_formed(std::size_t valid_up_to, std::uint8_t error_len) {
  return Utf8Error{valid_up_to, error_len};
}

// The input ends inside a sequence, so no error length is given.
Utf8Error truncated(std::size_t valid_up_to) { return Utf8Error{valid_up_to, std::nullopt}; }

// E0 allows only A0 to BF next, so E0 80 80 fails on its second byte with length 1. E2 82 41
// accepts E2 and 82 and fails on 41, giving length 2. Surrogates (ED) and values above U+10FFFF
// (F4) fail on the second byte through the same narrowed ranges.
const ValidateCase kValidateCases[] = {
    {"empty", "", std::nullopt},
    {"ASCII", "hello", std::nullopt},
    {"two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", std::nullopt},
    {"edges of the ranges", "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF", std::nullopt},
    {"invalid byte after text", "h\xFF", ill_formed(1, 1)},
    {"text ends mid-sequence", "h\xE2\x82", truncated(1)},
    {"lone lead byte at the end", "\xC3", truncated(0)},
    {"four-byte lead at the end", "ab\xF0\x9F\x98", truncated(2)},
    {"lone continuation byte", "\x80", ill_formed(0, 1)},
    {"overlong two bytes", "\xC0\x80", ill_formed(0, 1)},
    {"overlong C1", "\xC1\xBF", ill_formed(0, 1)},
    {"overlong three bytes", "\xE0\x80\x80", ill_formed(0, 1)},
    {"overlong four bytes", "\xF0\x80\x80\x80", ill_formed(0, 1)},
    {"surrogate", "\xED\xA0\x80", ill_formed(0, 1)},
    {"above U+10FFFF", "\xF4\x90\x80\x80", ill_formed(0, 1)},
    {"F5 lead", "\xF5\x80\x80\x80", ill_formed(0, 1)},
    {"FF lead", "\xFF", ill_formed(0, 1)},
    {"broken after lead", "\xC3(", ill_formed(0, 1)},
    {"broken third byte", "\xE2\x82\x41", ill_formed(0, 2)},
    {"broken fourth byte", "\xF0\x9F\x98\x41", ill_formed(0, 3)},
    {"error after valid multibyte", "\xC3\xA9\xC3\xC3", ill_formed(2, 1)},
};

TEST(Utf8Validate, ReportsTheMaximalIllFormedSubpart) {
  for (const auto& row : kValidateCases) {
    SCOPED_TRACE(row.name);
    const auto error = validate_utf8(row.bytes);
    ASSERT_EQ(error.has_value(), row.error.has_value());
    if (!error) continue;
    EXPECT_EQ(error->valid_up_to, row.error->valid_up_to);
    EXPECT_EQ(error->error_len, row.error->error_len);
  }
}

// ASCII runs are checked eight bytes at a time: a sequence that starts on
// either side of such a word, or ends the text right after one, is found where
// it is.
TEST(Utf8Validate, FindsSequencesAroundAsciiWords) {
  // Prefixes up to 17 cover two whole words plus one byte, so the sequence starts at offsets 0, 8
  // and 16 as well as between them.
  for (std::size_t prefix = 0; prefix <= 17; ++prefix) {
    SCOPED_TRACE(prefix);
    const std::string ascii(prefix, 'a');
    EXPECT_FALSE(validate_utf8(ascii).has_value());
    EXPECT_FALSE(validate_utf8(ascii + "\xC3\xA9" + ascii).has_value());
    for (const auto& row : kValidateCases) {
      if (!row.error) continue;
      SCOPED_TRACE(row.name);
      const auto error = validate_utf8(ascii + row.bytes);
      ASSERT_TRUE(error.has_value());
      // The error position must move by exactly the prefix, so the word scan may neither skip a
      // byte nor stop early.
      EXPECT_EQ(error->valid_up_to, prefix + row.error->valid_up_to);
      EXPECT_EQ(error->error_len, row.error->error_len);
    }
  }
}

struct LossyCase {
  const char* name;
  std::string bytes;
  std::string text;
};

// A subpart ends where decode_step fails, and the failing byte starts the next decode. So F4 90 80
// 80 gives four replacements: F4 allows only 80 to 8F next, so F4 stands alone and each
// continuation byte is its own subpart. E2 82 41 gives one replacement and keeps 41. A truncated
// tail is one subpart because its length is all the bytes left.
const LossyCase kLossyCases[] = {
    {"valid text unchanged", "h\xC3\xA9\xF0\x9F\x98\x80", "h\xC3\xA9\xF0\x9F\x98\x80"},
    {"truncated tail is one replacement", "h\xE2\x82", "h\uFFFD"},
    {"invalid byte between text", "h\xFFi", "h\uFFFDi"},
    {"overlong four bytes", "\xF0\x80\x80", "\uFFFD\uFFFD\uFFFD"},
    {"surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"broken third byte", "\xE2\x82\x41", "\uFFFD\x41"},
    // The example of the Unicode standard's U+FFFD substitution practice.
    {"mixed subparts", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
};

TEST(Utf8Lossy, ReplacesEachMaximalSubpartOnce) {
  for (const auto& row : kLossyCases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(utf8_lossy(row.bytes), row.text);
  }
}

struct EncodingCase {
  char32_t c;
  std::string utf8;
};

// The first and last code point of each length. Worked example: 0x80 encodes as C0|(0x80>>6) = C2,
// then 80|(0x80&3F) = 80.
const EncodingCase kEncodingCases[] = {
    {0x0, std::string(1, '\0')},
    {0x7F, "\x7F"},
    {0x80, "\xC2\x80"},
    {0x7FF, "\xDF\xBF"},
    {0x800, "\xE0\xA0\x80"},
    {0xFFFF, "\xEF\xBF\xBF"},
    {0x10000, "\xF0\x90\x80\x80"},
    {0x10FFFF, "\xF4\x8F\xBF\xBF"},
};

TEST(Utf8Codec, EncodesAndDecodesCodePoints) {
  for (const auto& row : kEncodingCases) {
    SCOPED_TRACE(static_cast<unsigned>(row.c));
    std::string encoded;
    append_utf8(encoded, row.c);
    EXPECT_EQ(encoded, row.utf8);
    std::size_t pos = 0;
    EXPECT_EQ(next_code_point(row.utf8, pos), row.c);
    EXPECT_EQ(pos, row.utf8.size());
  }
}

TEST(Utf8Codec, WalksTextAndNeverPassesTheEnd) {
  // After a (1 byte) and é (2 bytes), pos is 3. E2 82 is cut short, so decode_step reports
  // Truncated with the 2 bytes left, pos moves to 5 and U+FFFD is returned.
  const std::string text = "a\xC3\xA9\xE2\x82";  // ends mid-sequence, outside the contract
  std::size_t pos = 0;
  EXPECT_EQ(next_code_point(text, pos), U'a');
  EXPECT_EQ(next_code_point(text, pos), U'\u00E9');
  EXPECT_EQ(next_code_point(text, pos), U'\uFFFD');
  EXPECT_EQ(pos, text.size());
}

TEST(Utf8Codec, EncodesNonScalarValuesAsReplacement) {
  // The surrogate range's two ends and one past U+10FFFF; each has no UTF-8 form.
  for (const char32_t c : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    std::string encoded;
    append_utf8(encoded, c);
    EXPECT_EQ(encoded, "\uFFFD");
  }
}

struct PropertyCase {
  const char* name;
  char32_t c;
  bool white_space;
  bool printable;
  bool grapheme_extend;
};

// Below 0x7F printability is just c >= 0x20, and grapheme-extend is false below 0x300. So only
// rows at or above those values reach the tables; DEL is the first value looked up in the
// printable table.
const PropertyCase kPropertyCases[] = {
    {"space", 0x20, true, true, false},
    {"letter", U'a', false, true, false},
    {"tab", 0x09, true, false, false},
    {"DEL", 0x7F, false, false, false},
    {"next line (Cc)", 0x85, true, false, false},
    {"no-break space (Zs)", 0xA0, true, false, false},
    {"soft hyphen (Cf)", 0xAD, false, false, false},
    {"e acute", 0xE9, false, true, false},
    {"combining acute (Mn)", 0x301, false, true, true},
    {"unassigned (Cn)", 0x378, false, false, false},
    {"zero width space (Cf)", 0x200B, false, false, false},
    {"zero width non-joiner (Cf, extend)", 0x200C, false, false, true},
    {"line separator (Zl)", 0x2028, true, false, false},
    {"ideographic space", 0x3000, true, false, false},
    {"CJK ideograph inside a First/Last range", 0x4E00, false, true, false},
    {"Hangul syllable inside a First/Last range", 0xD7A3, false, true, false},
    {"surrogate (Cs)", 0xD800, false, false, false},
    {"private use (Co)", 0xE000, false, false, false},
    {"halfwidth voiced mark (Lm, extend)", 0xFF9E, false, true, true},
    {"emoji", 0x1F600, false, true, false},
    {"supplementary private use (Co)", 0xF0000, false, false, false},
    {"last code point (Cn)", 0x10FFFF, false, false, false},
    {"beyond Unicode", 0x110000, false, false, false},
};

TEST(UnicodeProperties, MatchTheCharacterDatabase) {
  for (const auto& row : kPropertyCases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(is_white_space(row.c), row.white_space);
    EXPECT_EQ(is_printable(row.c), row.printable);
    EXPECT_EQ(is_grapheme_extend(row.c), row.grapheme_extend);
  }
}

// in_ranges runs one upper_bound on the first values and checks only the range before that point,
// so an unsorted or overlapping table would give wrong answers.
TEST(UnicodeProperties, TablesAreSortedAndDisjoint) {
  for (const auto ranges : {unicode::printable_ranges(), unicode::grapheme_extend_ranges(),
                            unicode::white_space_ranges()}) {
    ASSERT_FALSE(ranges.empty());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_LE(ranges[i].first, ranges[i].last);
      EXPECT_LE(ranges[i].last, char32_t{0x10FFFF});
      if (i > 0) {
        EXPECT_LT(ranges[i - 1].last + 1, ranges[i].first);  // merged when adjacent
      }
    }
  }
}

struct QuoteCase {
  const char* name;
  std::string text;
  std::string quoted;
};

const QuoteCase kQuoteCases[] = {
    {"empty", "", R"("")"},
    {"plain", "Device returned invalid state error", R"("Device returned invalid state error")"},
    {"double quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
    {"single quote unchanged", "it's", R"("it's")"},
    {"tab, CR, LF and NUL", std::string("\t\r\n\0", 4), R"("\t\r\n\0")"},
    {"other controls", "\x1B[0m\x7F\x01", R"("\u{1b}[0m\u{7f}\u{1}")"},
    {"C1 control", "\xC2\x85", R"("\u{85}")"},
    {"combining mark after a letter", "e\xCC\x81", R"("e\u{301}")"},
    {"combining mark first", "\xCC\x81x", R"("\u{301}x")"},
    {"format characters", "a\xE2\x80\x8B\xC2\xAD", R"("a\u{200b}\u{ad}")"},
    {"non-ASCII spaces", "\xC2\xA0\xE3\x80\x80", R"("\u{a0}\u{3000}")"},
    {"line separator", "\xE2\x80\xA8", R"("\u{2028}")"},
    {"printable non-ASCII unchanged", "caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80",
     "\"caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80\""},
    {"replacement character unchanged", "\uFFFD", "\"\uFFFD\""},
    {"noncharacter", "\xF4\x8F\xBF\xBF", R"("\u{10ffff}")"},
    {"ill-formed input never leaks", "a\xFF", "\"a\uFFFD\""},
};

TEST(DebugQuote, EscapesWhatIsNotPrintable) {
  for (const auto& row : kQuoteCases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(debug_quote(row.text), row.quoted);
  }
}

struct CharCase {
  const char* name;
  char32_t c;
  std::string literal;
};

const CharCase kCharCases[] = {
    {"letter", U'g', "'g'"},
    {"single quote", U'\'', R"('\'')"},
    {"double quote unchanged", U'"', R"('"')"},
    {"backslash", U'\\', R"('\\')"},
    {"line feed", U'\n', R"('\n')"},
    {"NUL", U'\0', R"('\0')"},
    {"escape", 0x1B, R"('\u{1b}')"},
    {"Latin-1 letter", 0xE9, "'\xC3\xA9'"},
    {"no-break space", 0xA0, R"('\u{a0}')"},
    {"combining mark", 0x301, R"('\u{301}')"},
    {"surrogate", 0xD800, R"('\u{d800}')"},
    {"emoji", 0x1F600, "'\xF0\x9F\x98\x80'"},
};

TEST(DebugChar, QuotesOneCharacter) {
  for (const auto& row : kCharCases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(debug_char(row.c), row.literal);
  }
}

}  // namespace
}  // namespace vantor::text
