#pragma once
// The transport's clock: time since the process's first clock reading. The
// reliability layer and its congestion control run on microseconds; the
// peer's timers on milliseconds.

#include <cstdint>

namespace RakNet {

using Time = std::uint64_t;    // milliseconds
using TimeMS = std::uint32_t;  // milliseconds, wraps after about 49.7 days
using TimeUS = std::uint64_t;  // microseconds

TimeUS GetTimeUS();
Time GetTime();      // GetTimeUS() / 1000
TimeMS GetTimeMS();  // the low 32 bits of GetTime()

// Wrap-aware order of two millisecond times: a is after b.
constexpr bool GreaterThan(Time a, Time b) {
  constexpr Time halfSpan = Time{1} << 63;
  return b != a && b - a >= halfSpan;
}
constexpr bool LessThan(Time a, Time b) {
  constexpr Time halfSpan = Time{1} << 63;
  return b != a && b - a < halfSpan - 1;
}

}  // namespace RakNet
