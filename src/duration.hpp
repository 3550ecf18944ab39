// A span of time as whole seconds plus nanoseconds, wide enough for any
// millisecond count a user can type (up to 2^64 - 1 ms).
#pragma once

#include <cstdint>

namespace vantor {

struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // always below 1'000'000'000

  static constexpr Duration from_millis(std::uint64_t millis) {
    return Duration{millis / 1000, static_cast<std::uint32_t>(millis % 1000) * 1'000'000U};
  }
  static constexpr Duration from_secs(std::uint64_t secs) { return Duration{secs, 0}; }

  // Whole milliseconds, the fraction dropped; saturates at the largest 64-bit value.
  constexpr std::uint64_t as_millis() const {
    constexpr std::uint64_t kMax = ~std::uint64_t{0};
    if (secs > (kMax - nanos / 1'000'000U) / 1000) return kMax;
    return secs * 1000 + nanos / 1'000'000U;
  }

  friend constexpr bool operator==(const Duration&, const Duration&) = default;
};

}  // namespace vantor
