#pragma once
// A connection's byte counters: for each kind of traffic a running total and
// a sliding one-second sum. Written by the update thread only; the sums may
// be read from any thread. Counts that arrive within one bucket share an
// entry, and every kind shares it, so the window holds at most about a
// hundred entries however many messages a second pass, and the several
// counts one message makes land in the one cache line the last did.

#include <atomic>
#include <cstdint>

#include "raknet/RakNetStatistics.h"
#include "raknet/RingBuffer.h"

namespace RakNet {

class BPSTracker {
public:
    static constexpr int kCounters = RNS_PER_SECOND_METRICS_COUNT;
    static constexpr uint64_t kWindow = 1'000'000;  // us
    static constexpr uint64_t kBucket = 10'000;     // us; a count leaves the window this much early at most

    // Inline, forced: several counters take a push for every message, and
    // the compiler otherwise keeps one out-of-line copy for all of them.
    [[gnu::always_inline]] void Push(RNSPerSecondMetrics counter, uint64_t time, uint64_t bytes) {
        // An older stamp (a message held back for ordering) joins the newest
        // entry: it leaves the window a little late rather than making one more.
        if (window.IsEmpty()) oldest = time;
        if (window.IsEmpty() || time >= window.Back().time + kBucket) window.Push(Entry{time, {}});
        window.Back().bytes[counter] += bytes;
        Add(total[counter], bytes);
    }
    void ClearExpired(uint64_t time);
    // The first time at which ClearExpired has something to take out of the
    // window; UINT64_MAX while it is empty.
    uint64_t NextExpiryUs() const { return oldest == UINT64_MAX ? UINT64_MAX : oldest + kWindow + 1; }
    // The last second's sum is what came in all along less what left the
    // window, so a push adds to one sum only. What left is read first: it
    // never passes the total read after it.
    uint64_t GetBPS(RNSPerSecondMetrics counter) const {
        const uint64_t left = expired[counter].load(std::memory_order_acquire);
        const uint64_t all = total[counter].load(std::memory_order_acquire);
        return all > left ? all - left : 0;  // 0 while a reset is under way
    }
    uint64_t GetTotal(RNSPerSecondMetrics counter) const { return total[counter].load(std::memory_order_relaxed); }
    void Reset();

private:
    struct alignas(64) Entry {
        uint64_t time = 0;  // us
        uint64_t bytes[kCounters] = {};
    };
    // Single writer: readers see whole values, and a total never older than
    // the expired sum they read before it.
    static void Add(std::atomic<uint64_t>& a, uint64_t delta) {
        a.store(a.load(std::memory_order_relaxed) + delta, std::memory_order_release);
    }

    std::atomic<uint64_t> total[kCounters] = {};
    std::atomic<uint64_t> expired[kCounters] = {};  // bytes that left the window
    RingBuffer<Entry> window;
    // The oldest entry's time, kept beside the ring: the update cycle asks
    // for it on every connection it considers, without reading the ring.
    uint64_t oldest = UINT64_MAX;
};

}  // namespace RakNet
