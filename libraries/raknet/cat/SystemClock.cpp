/*
 * Reads the wall clock, sleeps, formats local time and times code with a tick counter. The
 * wall-clock readings all scale one gettimeofday sample, so they follow any change of the system
 * time. MedianCycles builds on the sleep and the counter: it measures what a pair of reads costs,
 * then times the function and sorts the samples. No state is kept between calls.
 */
#include "raknet/cat/SystemClock.h"

#include <sys/time.h>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <ctime>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace cat {
namespace {

timeval Now()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return tv;
}

int CompareCounts(const void* a, const void* b)
{
    auto x = *static_cast<const std::uint32_t*>(a);
    auto y = *static_cast<const std::uint32_t*>(b);
    // Compares rather than subtracts, as an unsigned difference may not fit an int: 3000000000
    // against 1 gives 1 - 0 = 1.
    return (x > y) - (x < y);
}

}  // namespace

std::uint32_t SystemClock::Seconds()
{
    return static_cast<std::uint32_t>(Now().tv_sec);
}

std::uint32_t SystemClock::Milliseconds()
{
    timeval tv = Now();
    double ms = static_cast<double>(tv.tv_sec) * 1000.0 + static_cast<double>(tv.tv_usec) / 1000.0;
    // The 64-bit step is needed because converting a double beyond the 32-bit range directly is
    // undefined; the outer cast then drops the high bits.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

double SystemClock::Microseconds()
{
    timeval tv = Now();
    return static_cast<double>(tv.tv_sec) * 1000000.0 + static_cast<double>(tv.tv_usec);
}

void SystemClock::SleepMilliseconds(std::uint32_t milliseconds)
{
    timespec request{};
    request.tv_sec = static_cast<time_t>(milliseconds / 1000);
    request.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    timespec remaining{};
    while (nanosleep(&request, &remaining) == -1 && errno == EINTR)
        request = remaining;
}

std::string SystemClock::FormatLocalTime(const char* format)
{
    char buffer[256];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::size_t length = std::strftime(buffer, sizeof(buffer), format ? format : "", &local);
    return std::string(buffer, length);
}

// The unit depends on the platform: time-stamp ticks on x86, nanoseconds of the monotonic clock
// elsewhere.
std::uint64_t SystemClock::CycleCounter()
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
#endif
}

std::uint32_t SystemClock::MedianCycles(int iterations, void (*function)())
{
    if (iterations <= 0 || !function)
        return 0;
    std::vector<std::uint32_t> counts;
    try {
        counts.resize(static_cast<std::size_t>(iterations));
    } catch (const std::bad_alloc&) {
        return 0;
    }

    SleepMilliseconds(200);
    // Keeps the smallest of ten empty readings, the one least disturbed by interruptions. Unsigned
    // subtraction stays right if the low 32 bits wrap once in between.
    std::uint32_t overhead = ~0u;
    for (int i = 0; i < 10; ++i) {
        auto first = static_cast<std::uint32_t>(CycleCounter());
        auto second = static_cast<std::uint32_t>(CycleCounter());
        if (second - first < overhead)
            overhead = second - first;
    }
    SleepMilliseconds(200);
    SleepMilliseconds(200);

    for (int i = 0; i < iterations; ++i) {
        function();
        auto start = static_cast<std::uint32_t>(CycleCounter());
        function();
        function();
        auto end = static_cast<std::uint32_t>(CycleCounter());
        // Two calls were timed, so 230 ticks with an overhead of 30 give 100 per call.
        counts[static_cast<std::size_t>(i)] = (end - start - overhead) / 2;
    }
    std::qsort(counts.data(), counts.size(), sizeof(std::uint32_t), CompareCounts);
    return counts[static_cast<std::size_t>(iterations / 2)];
}

}  // namespace cat
