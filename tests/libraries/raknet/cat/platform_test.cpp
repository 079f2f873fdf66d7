/*
 * Exercises the platform layer under real conditions: cache-line detection and the aligned blocks
 * built on it, a mutex shared by several threads, a waitable flag passed between threads, and the
 * system clock. The two Thread subclasses receive their inputs through public fields set before
 * Start, and the tests read results only after Join, so those fields need no lock of their own.
 * Allocation tests pass explicit line sizes to the detail functions, so they cover sizes other
 * than the one of the machine running them.
 */
#include "raknet/cat/AlignedAlloc.h"
#include "raknet/cat/Mutex.h"
#include "raknet/cat/SystemClock.h"
#include "raknet/cat/Thread.h"
#include "raknet/cat/WaitableFlag.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::uintptr_t Address(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}

TEST(CacheLine, DetectionAcceptsOnlySmallPowersOfTwo)
{
    struct Case {
        const char* text;
        std::uint32_t expected;
    };
    // Powers of two from 32 to 1024 are taken as they are, with or without a newline. Zero, 96
    // (not a power of two), 2048 (too large), a negative number and plain text fall back to 128.
    const Case cases[] = {
        {"64\n", 64}, {"32", 32}, {"1024", 1024}, {"0", 128}, {"96", 128},
        {"2048", 128}, {"-64", 128}, {"abc", 128}, {"", 128},
    };
    // The process id keeps test processes running at the same time from sharing the file.
    auto path = std::filesystem::temp_directory_path() / ("cat_line_" + std::to_string(::getpid()));
    for (const Case& c : cases) {
        {
            // The inner block closes the stream, which flushes the text before the file is read
            // back.
            std::ofstream out(path);
            out << c.text;
        }
        EXPECT_EQ(cat::ReadCacheLineBytes(path.c_str()), c.expected) << "text \"" << c.text << "\"";
    }
    std::filesystem::remove(path);
    EXPECT_EQ(cat::ReadCacheLineBytes(path.c_str()), 128u) << "missing file";

    std::uint32_t detected = cat::CacheLineBytes();
    // Clearing the lowest set bit leaves zero only for a power of two (or zero): 64 & 63 is 0,
    // while 96 & 95 is 64.
    EXPECT_EQ(detected & (detected - 1), 0u);
    EXPECT_LE(detected, 1024u);
    EXPECT_EQ(cat::CacheLineBytes(), detected);
}

// Every line size the detection accepts, including those above what the
// block's offset byte can describe, gives blocks that can be filled and freed.
TEST(AlignedBlocks, AlignedFillableAndFreedForEveryAcceptedLineSize)
{
    for (std::uint32_t line : {1u, 16u, 64u, 128u, 256u, 512u, 1024u}) {
        std::uint32_t alignment = cat::BlockAlignmentFor(line);
        // Alignment follows the line size up to 128 and stays there, so a 1024-byte line still
        // gives 128-byte alignment.
        EXPECT_EQ(alignment, line < 128 ? line : 128u);
        std::vector<void*> blocks;
        for (std::uint32_t bytes : {0u, 1u, 7u, 64u, 100u, 4224u}) {
            // Blocks stay allocated until the whole line size is done, so each request has to be
            // met from a different address.
            for (int repeat = 0; repeat < 8; ++repeat) {
                void* p = cat::detail::AlignedAcquireFor(bytes, line);
                ASSERT_NE(p, nullptr);
                EXPECT_EQ(Address(p) % alignment, 0u) << "line " << line << " bytes " << bytes;
                std::memset(p, 0xA5, bytes);
                blocks.push_back(p);
            }
        }
        for (void* p : blocks)
            cat::AlignedRelease(p);
    }
}

TEST(AlignedBlocks, ResizeKeepsContentsAndAlignment)
{
    for (std::uint32_t line : {64u, 128u, 1024u}) {
        std::uint32_t alignment = cat::BlockAlignmentFor(line);
        // Resizing a null pointer acts as a first allocation.
        auto* p = static_cast<std::uint8_t*>(cat::detail::AlignedResizeFor(nullptr, 40, line));
        ASSERT_NE(p, nullptr);
        for (int i = 0; i < 40; ++i)
            p[i] = static_cast<std::uint8_t>(i + 1);
        // Grow in uneven steps so realloc moves the block and the offset changes.
        std::uint32_t sizes[] = {41, 1000, 5000, 100000, 33, 20};
        std::uint32_t kept = 40;
        for (std::uint32_t size : sizes) {
            p = static_cast<std::uint8_t*>(cat::detail::AlignedResizeFor(p, size, line));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(Address(p) % alignment, 0u);
            // kept is the smallest size so far, which is how many pattern bytes must survive. It
            // stays 40 up to 100000, then drops to 33 and 20.
            kept = kept < size ? kept : size;
            for (std::uint32_t i = 0; i < kept; ++i)
                ASSERT_EQ(p[i], static_cast<std::uint8_t>(i + 1)) << "size " << size << " byte " << i;
            // Writing the tail shows that the grown block is usable to its end, and leaves the
            // pattern only in the first kept bytes.
            if (size > kept)
                std::memset(p + kept, 0, size - kept);
        }
        cat::AlignedRelease(p);
    }
}

TEST(AlignedBlocks, PublicCallsUseTheDetectedLineAndRejectOversizedRequests)
{
    std::uint32_t alignment = cat::BlockAlignmentFor(cat::CacheLineBytes());
    void* p = cat::AlignedAcquire(128);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Address(p) % alignment, 0u);
    p = cat::AlignedResize(p, 4096);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Address(p) % alignment, 0u);
    cat::AlignedRelease(p);
    cat::AlignedRelease(nullptr);

    EXPECT_EQ(cat::AlignedAcquire(0xFFFFFFFFu), nullptr);
    // The smallest size whose sum with the alignment wraps 32 bits: for 128 it is 0xFFFFFF80, and
    // adding 128 gives 0. Such a request must fail instead of returning a tiny block.
    EXPECT_EQ(cat::AlignedAcquire(0xFFFFFFFFu - alignment + 1), nullptr);
}

// Adds to a shared counter under a shared lock. lock and counter must be set before Start and
// outlive the thread, since ThreadFunction uses both without a null check.
class CountingThread : public cat::Thread {
public:
    cat::Mutex* lock = nullptr;
    long* counter = nullptr;
    int rounds = 0;
    void* seenParam = nullptr;

protected:
    bool ThreadFunction(void* param) override
    {
        seenParam = param;
        for (int i = 0; i < rounds; ++i) {
            // Held until the end of the iteration. Without it, the increments of a plain long from
            // four threads would race and counts would be lost.
            cat::MutexLock hold(*lock);
            ++*counter;
        }
        return true;
    }
};

TEST(MutexAndThread, ThreadsCountUnderTheLockAndCanBeRestarted)
{
    cat::Mutex lock;
    ASSERT_TRUE(lock.Valid());
    long counter = 0;
    CountingThread threads[4];
    // Only the addresses matter, as a distinct parameter for each thread; the values are never
    // read.
    int tags[4];
    // The second round starts the same objects again, which is done only after all four were
    // joined. The counter carries on, so the total is 2 * 4 * 20000 = 160000.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 4; ++i) {
            threads[i].lock = &lock;
            threads[i].counter = &counter;
            threads[i].rounds = 20000;
            ASSERT_TRUE(threads[i].Start(&tags[i]));
        }
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(threads[i].Join());
            EXPECT_FALSE(threads[i].IsRunning());
            EXPECT_EQ(threads[i].seenParam, &tags[i]);
        }
    }
    EXPECT_EQ(counter, 2L * 4 * 20000);
    EXPECT_TRUE(threads[0].Join()) << "joining a joined thread";
}

TEST(MutexAndThread, LockReleaseReportsOnlyTheFirstUnlock)
{
    cat::Mutex mutex;
    // Declared after the mutex, so it is destroyed first and the mutex outlives its guard.
    cat::MutexLock lock(mutex);
    EXPECT_TRUE(lock.Release());
    EXPECT_FALSE(lock.Release());
    // The mutex can be taken by hand once the guard has released it, and Leave must pair with this
    // Enter.
    EXPECT_TRUE(mutex.Enter());
    EXPECT_TRUE(mutex.Leave());
}

// Announces itself through ready, then blocks on flag with no time limit. Both pointers must be
// set before Start.
class WaitingThread : public cat::Thread {
public:
    cat::WaitableFlag* flag = nullptr;
    cat::WaitableFlag* ready = nullptr;
    bool woke = false;

protected:
    bool ThreadFunction(void*) override
    {
        ready->Signal();
        woke = flag->Wait(-1);
        return woke;
    }
};

TEST(WaitableFlagTest, AutoResetAndRemembered)
{
    cat::WaitableFlag flag;
    ASSERT_TRUE(flag.Valid());
    // A time-out of 0 polls: it reports the state without blocking.
    EXPECT_FALSE(flag.Wait(0));
    EXPECT_TRUE(flag.Signal());
    EXPECT_TRUE(flag.Signal()) << "a second signal before a wait is absorbed";
    EXPECT_TRUE(flag.Wait(0));
    EXPECT_FALSE(flag.Wait(0)) << "one wait consumes the flag";
    EXPECT_FALSE(flag.Wait(50)) << "nothing signals: time-out";
    EXPECT_TRUE(flag.Signal());
    EXPECT_TRUE(flag.Wait(1500)) << "a remembered signal ends a timed wait at once";
}

TEST(WaitableFlagTest, SignalFromAnotherThreadReleasesAnUnboundedWait)
{
    cat::WaitableFlag flag, ready;
    WaitingThread waiter;
    waiter.flag = &flag;
    waiter.ready = &ready;
    ASSERT_TRUE(waiter.Start());
    // Once ready arrives the thread is running, but it may not have reached its wait yet. That is
    // harmless, because a signal sent early is remembered.
    ASSERT_TRUE(ready.Wait(-1));
    EXPECT_TRUE(flag.Signal());
    EXPECT_TRUE(waiter.Join());
    EXPECT_TRUE(waiter.woke);
    // The thread's wait has used up the signal, so nothing is left for a second one.
    EXPECT_FALSE(flag.Wait(0));
}

void Nothing() {}

TEST(SystemClockTest, ReadingsAgreeAndDegenerateCallsAreSafe)
{
    std::uint32_t seconds = cat::SystemClock::Seconds();
    double micro = cat::SystemClock::Microseconds();
    // The two readings are taken one after the other and seconds are whole, so they may differ
    // slightly; 5 seconds leaves room for a slow machine.
    EXPECT_NEAR(micro / 1e6, static_cast<double>(seconds), 5.0);
    std::uint64_t ms = static_cast<std::uint64_t>(micro / 1000.0);
    std::uint32_t wrapped = cat::SystemClock::Milliseconds();
    // The 32-bit millisecond count wraps about every 49.7 days. Cutting ms to 32 bits and
    // subtracting unsigned gives the true distance even across a wrap: 5 - 0xFFFFFFFE is 7.
    EXPECT_LT(static_cast<std::uint32_t>(wrapped - static_cast<std::uint32_t>(ms)), 5000u);

    std::string year = cat::SystemClock::FormatLocalTime("%Y");
    EXPECT_EQ(year.size(), 4u);
    EXPECT_EQ(cat::SystemClock::FormatLocalTime(""), "");

    cat::SystemClock::SleepMilliseconds(0);
    EXPECT_EQ(cat::SystemClock::MedianCycles(0, &Nothing), 0u) << "no measurements, no median";
}

}  // namespace
