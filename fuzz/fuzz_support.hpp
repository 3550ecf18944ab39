// Independent reference implementations and checks shared by the fuzz
// harnesses. They are written from the Unicode standard's definitions rather
// than after the production code, so that a disagreement points at a fault in
// one of the two.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"

namespace vantor::fuzz {

// Stops the run with a message; libFuzzer then saves the input that caused it.
[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz check failed: %s\n  %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

inline void check(bool holds, const char* what, std::string_view detail = {}) {
  if (!holds) fail(what, detail);
}

inline std::string_view as_text(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline Bytes as_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// What a strict UTF-8 decoder reports: where the first ill-formed sequence
// starts and how long its maximal subpart is (absent: the input ends inside a
// sequence that was well-formed so far).
struct RefUtf8Result {
  bool valid = true;
  std::size_t valid_up_to = 0;
  std::optional<std::uint8_t> error_len;
};

namespace detail {

// The sequence length a lead byte announces by its high bits, or 0 for a byte
// that cannot start a sequence.
inline std::size_t announced_length(std::uint8_t lead) {
  if ((lead & 0x80) == 0x00) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// True when some Unicode scalar value of `length` bytes has an encoding that
// starts with `prefix` (which holds 1 to `length` bytes): the prefix padded
// with the smallest and the largest continuation bytes bounds the values it
// can still become, and that range must meet the values of that length that
// are neither overlong nor surrogates nor above U+10FFFF.
inline bool viable_prefix(std::string_view prefix, std::size_t length) {
  static constexpr std::uint32_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  static constexpr std::uint32_t kLargest[] = {0, 0x7F, 0x7FF, 0xFFFF, 0x10FFFF};
  std::uint32_t low = static_cast<std::uint8_t>(prefix[0]) & kLeadBits[length];
  std::uint32_t high = low;
  for (std::size_t k = 1; k < length; ++k) {
    if (k < prefix.size()) {
      const auto byte = static_cast<std::uint8_t>(prefix[k]);
      if ((byte & 0xC0) != 0x80) return false;
      low = low << 6 | (byte & 0x3Fu);
      high = high << 6 | (byte & 0x3Fu);
    } else {
      low = low << 6;
      high = high << 6 | 0x3Fu;
    }
  }
  const std::uint32_t from = std::max(low, kSmallest[length]);
  const std::uint32_t to = std::min(high, kLargest[length]);
  if (from > to) return false;
  return from < 0xD800 || to > 0xDFFF;  // not wholly inside the surrogates
}

// The outcome at `pos`: the length of a well-formed sequence, or of the
// maximal ill-formed subpart, or the bytes left when the input ends inside a
// viable sequence.
struct RefStep {
  enum class Kind { Valid, IllFormed, Truncated } kind;
  std::size_t length;
};

inline RefStep ref_step(std::string_view bytes, std::size_t pos) {
  const std::size_t length = announced_length(static_cast<std::uint8_t>(bytes[pos]));
  if (length == 0 || !viable_prefix(bytes.substr(pos, 1), length)) {
    return {RefStep::Kind::IllFormed, 1};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (pos + k == bytes.size()) return {RefStep::Kind::Truncated, k};
    if (!viable_prefix(bytes.substr(pos, k + 1), length)) return {RefStep::Kind::IllFormed, k};
  }
  return {RefStep::Kind::Valid, length};
}

}  // namespace detail

inline RefUtf8Result ref_validate_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const detail::RefStep step = detail::ref_step(bytes, pos);
    if (step.kind == detail::RefStep::Kind::Truncated) return {false, pos, std::nullopt};
    if (step.kind == detail::RefStep::Kind::IllFormed) {
      return {false, pos, static_cast<std::uint8_t>(step.length)};
    }
    pos += step.length;
  }
  return {};
}

inline bool is_utf8(std::string_view bytes) { return ref_validate_utf8(bytes).valid; }

// Lenient decoding: each maximal ill-formed subpart becomes one U+FFFD.
inline std::string ref_utf8_lossy(std::string_view bytes) {
  std::string out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const detail::RefStep step = detail::ref_step(bytes, pos);
    if (step.kind == detail::RefStep::Kind::Valid) {
      out.append(bytes.substr(pos, step.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    pos += step.length;
  }
  return out;
}

// The code points of well-formed UTF-8 text.
inline std::vector<char32_t> code_points(std::string_view valid) {
  static constexpr std::uint32_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  std::vector<char32_t> out;
  for (std::size_t pos = 0; pos < valid.size();) {
    const std::size_t length = detail::announced_length(static_cast<std::uint8_t>(valid[pos]));
    char32_t c = static_cast<std::uint8_t>(valid[pos]) & kLeadBits[length];
    for (std::size_t k = 1; k < length; ++k) c = c << 6 | (valid[pos + k] & 0x3F);
    out.push_back(c);
    pos += length;
  }
  return out;
}

// C0 and C1 control characters and DEL: what must never reach a terminal raw
// inside a quoted form.
inline bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

inline bool has_raw_control(std::string_view valid) {
  for (char32_t c : code_points(valid)) {
    if (is_control(c)) return true;
  }
  return false;
}

// The text without its ANSI "ESC [ ... m" sequences.
inline std::string strip_ansi(std::string_view styled) {
  std::string out;
  for (std::size_t pos = 0; pos < styled.size();) {
    if (styled[pos] == '\x1b' && pos + 1 < styled.size() && styled[pos + 1] == '[') {
      const std::size_t end = styled.find('m', pos);
      if (end == std::string_view::npos) break;
      pos = end + 1;
      continue;
    }
    out += styled[pos++];
  }
  return out;
}

}  // namespace vantor::fuzz
