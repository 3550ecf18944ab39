#include "text.hpp"

#include <algorithm>
#include <cstring>
#include <span>

#include "unicode_tables.hpp"

namespace vantor::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// The outcome of decoding one UTF-8 sequence.
struct Step {
  enum class Kind { Valid, IllFormed, Truncated };
  Kind kind;
  // Valid: the sequence's length. IllFormed: the length of the maximal
  // ill-formed subpart (1 to 3). Truncated: the bytes left in the input.
  std::size_t length;
};

std::uint8_t byte_at(std::string_view bytes, std::size_t pos) {
  return static_cast<std::uint8_t>(bytes[pos]);
}

// Decodes the sequence at `pos` (< bytes.size()) strictly: the lead byte fixes
// the length and the range allowed for the second byte, which is what rules out
// overlong forms, surrogates and code points above U+10FFFF.
Step decode_step(std::string_view bytes, std::size_t pos) {
  const std::uint8_t lead = byte_at(bytes, pos);
  if (lead < 0x80) return {Step::Kind::Valid, 1};
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {Step::Kind::IllFormed, 1};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (pos + k >= bytes.size()) return {Step::Kind::Truncated, k};
    const std::uint8_t next = byte_at(bytes, pos + k);
    if (next < low || next > high) return {Step::Kind::IllFormed, k};
    low = 0x80;
    high = 0xBF;
  }
  return {Step::Kind::Valid, length};
}

// The end of the run of ASCII bytes that starts at `pos`. Payload texts and
// device lines are ASCII all through, so eight bytes are tested at once.
std::size_t ascii_run_end(std::string_view bytes, std::size_t pos) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  for (; pos + 8 <= bytes.size(); pos += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + pos, sizeof word);
    if ((word & kHighBits) != 0) break;
  }
  while (pos < bytes.size() && byte_at(bytes, pos) < 0x80) ++pos;
  return pos;
}

bool in_ranges(std::span<const unicode::Range> ranges, char32_t c) {
  const auto after = std::upper_bound(
      ranges.begin(), ranges.end(), c,
      [](char32_t value, const unicode::Range& range) { return value < range.first; });
  return after != ranges.begin() && c <= std::prev(after)->last;
}

void append_unicode_escape(std::string& out, char32_t c) {
  constexpr char kDigits[] = "0123456789abcdef";
  char digits[8];
  std::size_t count = 0;
  do {
    digits[count++] = kDigits[c & 0xF];
    c >>= 4;
  } while (c != 0);
  out += "\\u{";
  while (count > 0) out += digits[--count];
  out += '}';
}

enum class Quote { Double, Single };

// Appends the escaped form of `c` inside a literal delimited by `quote`;
// returns false, appending nothing, when `c` stands for itself.
bool append_escape(std::string& out, char32_t c, Quote quote) {
  switch (c) {
    case U'\t':
      out += "\\t";
      return true;
    case U'\r':
      out += "\\r";
      return true;
    case U'\n':
      out += "\\n";
      return true;
    case U'\0':
      out += "\\0";
      return true;
    case U'\\':
      out += "\\\\";
      return true;
    case U'"':
      if (quote != Quote::Double) return false;
      out += "\\\"";
      return true;
    case U'\'':
      if (quote != Quote::Single) return false;
      out += "\\'";
      return true;
    default:
      break;
  }
  if (is_printable(c) && !is_grapheme_extend(c)) return false;
  append_unicode_escape(out, c);
  return true;
}

}  // namespace

std::optional<Utf8Error> validate_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (byte_at(bytes, pos) < 0x80) {
      pos = ascii_run_end(bytes, pos);
      continue;
    }
    const Step step = decode_step(bytes, pos);
    if (step.kind == Step::Kind::Truncated) return Utf8Error{pos, std::nullopt};
    if (step.kind == Step::Kind::IllFormed) {
      return Utf8Error{pos, static_cast<std::uint8_t>(step.length)};
    }
    pos += step.length;
  }
  return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t run_start = 0;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const Step step = decode_step(bytes, pos);
    if (step.kind != Step::Kind::Valid) {
      out.append(bytes.substr(run_start, pos - run_start));
      out.append(kReplacementUtf8);
      run_start = pos + step.length;
    }
    pos += step.length;
  }
  out.append(bytes.substr(run_start));
  return out;
}

char32_t next_code_point(std::string_view valid_utf8, std::size_t& pos) {
  if (pos >= valid_utf8.size()) return kReplacement;
  const Step step = decode_step(valid_utf8, pos);
  const std::size_t start = pos;
  pos += step.length;
  // Ill-formed input is outside the contract; it decodes as U+FFFD rather than
  // reading past the end.
  if (step.kind != Step::Kind::Valid) return kReplacement;
  const std::uint8_t lead = byte_at(valid_utf8, start);
  if (step.length == 1) return lead;
  static constexpr std::uint8_t kLeadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t c = lead & kLeadMask[step.length];
  for (std::size_t k = 1; k < step.length; ++k)
    c = c << 6 | (byte_at(valid_utf8, start + k) & 0x3F);
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values above U+10FFFF have no UTF-8 form.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return is_ascii_white_space(static_cast<char>(c));
  return in_ranges(unicode::white_space_ranges(), c);
}

bool is_printable(char32_t c) {
  if (c < 0x7F) return c >= 0x20;
  return in_ranges(unicode::printable_ranges(), c);
}

bool is_grapheme_extend(char32_t c) {
  if (c < 0x300) return false;
  return in_ranges(unicode::grapheme_extend_ranges(), c);
}

std::string debug_quote(std::string_view valid_utf8) {
  std::string out;
  out.reserve(valid_utf8.size() + 2);
  out += '"';
  std::size_t pos = 0;
  while (pos < valid_utf8.size()) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(valid_utf8, pos);
    if (append_escape(out, c, Quote::Double)) continue;
    // U+FFFD is re-encoded so that ill-formed input never reaches the output.
    if (c == kReplacement) {
      out.append(kReplacementUtf8);
    } else {
      out.append(valid_utf8.substr(start, pos - start));
    }
  }
  out += '"';
  return out;
}

std::string debug_char(char32_t c) {
  std::string out = "'";
  if (!append_escape(out, c, Quote::Single)) append_utf8(out, c);
  out += '\'';
  return out;
}

}  // namespace vantor::text
