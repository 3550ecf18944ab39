/*
 * Tests parse only through what it returns. Every accepted form, in any letter case, must give the
 * same 16 bytes, and every refused text must give exactly the reason string of its first problem
 * in checking order. Each row runs under a trace that names it, so a failure shows which row
 * broke.
 */
#include "uuid.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantor::uuid {
namespace {

// The bytes of 67e55044-10b1-426f-9247-bb680e5fe0c8 taken in text order, two digits per byte: 67,
// e5, 50, 44 and so on.
constexpr Uuid kExpected = {0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f,
                            0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f, 0xe0, 0xc8};

TEST(UuidTest, EveryFormInEitherCaseGivesTheSameBytes) {
  // Each of the four forms appears in lower and upper case, and one hyphenated row mixes cases
  // within groups. All of them must decode to kExpected.
  const char* const forms[] = {
      "67e5504410b1426f9247bb680e5fe0c8",
      "67E5504410B1426F9247BB680E5FE0C8",
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10b1-426F-9247-bB680e5Fe0C8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "{67E55044-10B1-426F-9247-BB680E5FE0C8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8",
  };
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    const auto parsed = parse(form);
    // ASSERT ends the row before a failed result is dereferenced, and prints its reason to explain
    // the failure.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().reason();
    EXPECT_EQ(*parsed, kExpected);
  }
}

// An empty text is bare and has no hyphens, so it fails the simple length check with found 0.
// Braced and prefixed forms without hyphens go to the group count instead, with found 1.
TEST(UuidTest, RefusesWithTheFirstProblemInCheckingOrder) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // Characters are checked before any length, so "{67e55044-...c8" reports its '{' at 1 rather
  // than a group 0 of nine characters. The é after "{", 36 characters and a hyphen starts at byte
  // 39, and its two bytes are named together as one character.
  const Case cases[] = {
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"67e5504410b1426f9247bb680e5fe0c",
       "invalid length: expected length 32 for simple format, found 31"},
      {"67e5504410b1426f9247bb680e5fe0c8a",
       "invalid length: expected length 32 for simple format, found 33"},
      {"67e55044-10b1426f9247bb680e5fe0c8", "invalid group count: expected 5, found 2"},
      {"67e55044-10b1-426f-9247", "invalid group count: expected 5, found 4"},
      {"6-7-e-5-5-0", "invalid group count: expected 5, found 6"},
      {"{67e5504410b1426f9247bb680e5fe0c8}", "invalid group count: expected 5, found 1"},
      {"urn:uuid:67e5504410b1426f9247bb680e5fe0c8", "invalid group count: expected 5, found 1"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8",
       "invalid group length in group 0: expected 8, found 7"},
      {"67e55044-10b-1426f-9247-bb680e5fe0c8",
       "invalid group length in group 1: expected 4, found 3"},
      {"67e55044-10b1-426f9-247-bb680e5fe0c8",
       "invalid group length in group 2: expected 4, found 5"},
      {"67e55044-10b1-426f-92477-bb680e5fe0c",
       "invalid group length in group 3: expected 4, found 5"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c",
       "invalid group length in group 4: expected 12, found 11"},
      // The last group is measured without the braces or the prefix around it.
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8a}",
       "invalid group length in group 4: expected 12, found 13"},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c",
       "invalid group length in group 4: expected 12, found 11"},
      // Characters come first, counted from 1 in the whole text.
      {"67e55044-10b1-426f-9247-bb680e5fe0cg",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by "
       "[0-9a-fA-F-], found `g` at 36"},
      {"x7e5",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by "
       "[0-9a-fA-F-], found `x` at 1"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by "
       "[0-9a-fA-F-], found `{` at 1"},
      {"urn:uuid:67e55044-10b1 426f-9247-bb680e5fe0c8",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by "
       "[0-9a-fA-F-], found ` ` at 23"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8-\xc3\xa9}",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by "
       "[0-9a-fA-F-], found `\xc3\xa9` at 39"},
      {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by "
       "[0-9a-fA-F-], found `U` at 1"},
      // Control characters and combining marks are named by their escapes.
      {"67e55044-10b1-426f-9247-bb680e5fe0c8\r",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by "
       "[0-9a-fA-F-], found `\\r` at 37"},
      {"\x1b[31m",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by "
       "[0-9a-fA-F-], found `\\u{1b}` at 1"},
      {"\u030167e5",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by "
       "[0-9a-fA-F-], found `\\u{301}` at 1"},
  };
  // The rows run in table order, but each row is independent, so their order does not matter to
  // parse.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    const auto parsed = parse(c.text);
    // ASSERT_FALSE ends the row before error() could be read from a success.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().reason(), c.reason);
  }
}

}  // namespace
}  // namespace vantor::uuid
