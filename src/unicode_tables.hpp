// Unicode character properties as sorted, disjoint, inclusive code point
// ranges, for binary search. The tables live in unicode_tables.cpp, which
// scripts/gen_unicode_tables.py generates from the Unicode Character Database.
#pragma once

#include <span>

namespace vantor::text::unicode {

struct Range {
  char32_t first;
  char32_t last;  // inclusive
};

// Characters whose general category is not Cc, Cf, Cs, Co, Cn, Zl, Zp or Zs,
// plus U+0020.
std::span<const Range> printable_ranges();

// Characters with the Grapheme_Extend property.
std::span<const Range> grapheme_extend_ranges();

// Characters with the White_Space property.
std::span<const Range> white_space_ranges();

}  // namespace vantor::text::unicode
