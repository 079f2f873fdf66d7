#pragma once
// Clock readings of the crypto kit: wall clock, sleeping and the processor's
// cycle counter (used to time code and as an entropy sample).

#include <cstdint>
#include <string>

namespace cat {

class SystemClock {
public:
    // Wall-clock seconds.
    static std::uint32_t Seconds();
    // Wall-clock milliseconds, truncated to the low 32 bits (wraps every ~49.7 days).
    static std::uint32_t Milliseconds();
    // Wall-clock microseconds.
    static double Microseconds();
    // Sleeps at least `milliseconds`, resuming after signal interruptions.
    static void SleepMilliseconds(std::uint32_t milliseconds);
    // The current local time through strftime (at most 255 characters).
    static std::string FormatLocalTime(const char* format);
    // The processor's time-stamp counter.
    static std::uint64_t CycleCounter();
    // Median cost of one call of `function` in counter ticks over `iterations`
    // measurements; 0 when iterations is 0 or memory runs out.
    static std::uint32_t MedianCycles(int iterations, void (*function)());
};

}  // namespace cat
