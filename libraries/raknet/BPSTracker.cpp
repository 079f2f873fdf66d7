/*
 * Moves the bytes of samples older than kWindow out of the queue into per-counter expired sums,
 * and resets all counts.
 */
#include "raknet/BPSTracker.h"

namespace RakNet {

void BPSTracker::ClearExpired(uint64_t time) {
    // A sample exactly kWindow old stays.
    if (window.IsEmpty() || window.Front().time + kWindow >= time) return;
    // Summed locally first, so each shared counter is updated at most once per call.
    uint64_t gone[kCounters] = {};
    while (!window.IsEmpty() && window.Front().time + kWindow < time) {
        for (int c = 0; c < kCounters; ++c) gone[c] += window.Front().bytes[c];
        window.Pop();
    }
    for (int c = 0; c < kCounters; ++c)
        if (gone[c] != 0) Add(expired[c], gone[c]);
    oldest = window.IsEmpty() ? UINT64_MAX : window.Front().time;
}

void BPSTracker::Reset() {
    for (int c = 0; c < kCounters; ++c) {
        expired[c].store(0, std::memory_order_release);
        total[c].store(0, std::memory_order_release);
    }
    // UINT64_MAX means an empty window, as in ClearExpired.
    oldest = UINT64_MAX;
    if (window.Capacity() > 32) window.Release();
    else window.Clear();
}

}  // namespace RakNet
