#pragma once
// Byte counter with a running total and a sliding one-second sum. Written by the
// update thread only; the two sums may be read from any thread. Counts that
// arrive within one bucket share an entry, so the window holds at most about
// a hundred entries however many messages a second pass: the ring stops
// growing and a push touches one entry the cache already holds.

#include <atomic>
#include <cstdint>

#include "raknet/RingBuffer.h"

namespace RakNet {

class BPSTracker {
public:
    struct TimeAndValue2 {
        uint64_t value1 = 0;
        uint64_t time = 0;  // us
    };

    static constexpr uint64_t kWindow = 1'000'000;  // us
    static constexpr uint64_t kBucket = 10'000;     // us; an entry leaves the window this much early at most

    // Inline: several counters take a push for every message.
    void Push1(uint64_t time, uint64_t value1) {
        // An older stamp (a message held back for ordering) joins the newest
        // entry: it leaves the window a little late rather than making one more.
        if (!dataQueue.IsEmpty() && time < dataQueue.Back().time + kBucket) {
            dataQueue.Back().value1 += value1;
        } else {
            dataQueue.Push({value1, time});
        }
        total1.store(total1.load(std::memory_order_relaxed) + value1, std::memory_order_relaxed);
        lastSec1.store(lastSec1.load(std::memory_order_relaxed) + value1, std::memory_order_relaxed);
    }
    void ClearExpired1(uint64_t time);
    uint64_t GetBPS1() const { return lastSec1.load(std::memory_order_relaxed); }
    uint64_t GetTotal1() const { return total1.load(std::memory_order_relaxed); }
    void Reset();

private:
    std::atomic<uint64_t> total1{0};
    std::atomic<uint64_t> lastSec1{0};
    RingBuffer<TimeAndValue2> dataQueue;
};

}  // namespace RakNet
