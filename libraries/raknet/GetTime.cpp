#include "raknet/GetTime.h"

#include <time.h>

#include <atomic>

namespace RakNet {

namespace {

// A monotonic source: a wall clock stepped backwards (NTP, an operator) would
// otherwise make the process time wrap to a huge value and every connection
// time out or resend at once.
std::uint64_t NowMicroseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

std::atomic<std::uint64_t> initialTime{0};  // 0: not read yet

}  // namespace

TimeUS GetTimeUS() {
  const std::uint64_t now = NowMicroseconds();
  std::uint64_t start = initialTime.load(std::memory_order_relaxed);
  if (start == 0) {
    // Threads racing on the first reading agree on one start time.
    std::uint64_t expected = 0;
    start = initialTime.compare_exchange_strong(expected, now, std::memory_order_relaxed) ? now : expected;
  }
  return now >= start ? now - start : 0;
}

Time GetTime() { return GetTimeUS() / 1000; }

TimeMS GetTimeMS() { return static_cast<TimeMS>(GetTime()); }

}  // namespace RakNet
