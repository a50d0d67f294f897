#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

namespace sonovel {

// Seconds (a position or a length the host or a scenario gave, any double) as a whole count of
// `perSecond` units (frames at a sample rate, nanoseconds, microseconds), rounded to the nearest
// (or up, for an instant that must not come early): 0 for a count that is not above 0 (or not a
// number), `limit` for one at or beyond `limit`. The one conversion of seconds to an integer count,
// so that a position of 1e300 s or the largest double saturates instead of overflowing.
enum class Rounding { nearest, up };
inline std::int64_t secondsToCount(double seconds, double perSecond,
                                   std::int64_t limit = std::numeric_limits<std::int64_t>::max(),
                                   Rounding rounding = Rounding::nearest) {
  double count = seconds * perSecond;
  if (rounding == Rounding::up) count = std::ceil(count);
  if (!(count > 0) || limit <= 0) return 0;
  // A double just below 2^63 rounds to a value an int64_t holds; one at or above it may not.
  constexpr double kBeyondInt64 = 9223372036854775808.0;  // 2^63
  if (!(count < kBeyondInt64) || !(count < static_cast<double>(limit))) return limit;
  const std::int64_t rounded = std::llround(count);
  return rounded < limit ? rounded : limit;
}

// Seconds as nanoseconds, saturating as secondsToCount does: at most `limit`.
inline std::chrono::nanoseconds secondsToNanoseconds(
    double seconds, std::chrono::nanoseconds limit = std::chrono::nanoseconds::max(),
    Rounding rounding = Rounding::nearest) {
  return std::chrono::nanoseconds(secondsToCount(seconds, 1e9, limit.count(), rounding));
}

}  // namespace sonovel
