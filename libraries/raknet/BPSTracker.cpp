#include "raknet/BPSTracker.h"

namespace RakNet {

void BPSTracker::ClearExpired(uint64_t time) {
    if (window.IsEmpty() || window.Front().time + kWindow >= time) return;
    uint64_t sums[kCounters];
    for (int c = 0; c < kCounters; ++c) sums[c] = lastSecond[c].load(std::memory_order_relaxed);
    while (!window.IsEmpty() && window.Front().time + kWindow < time) {
        const Entry& gone = window.Front();
        for (int c = 0; c < kCounters; ++c) sums[c] -= gone.bytes[c];
        window.Pop();
    }
    for (int c = 0; c < kCounters; ++c) lastSecond[c].store(sums[c], std::memory_order_relaxed);
    oldest = window.IsEmpty() ? UINT64_MAX : window.Front().time;
}

void BPSTracker::Reset() {
    for (int c = 0; c < kCounters; ++c) {
        total[c].store(0, std::memory_order_relaxed);
        lastSecond[c].store(0, std::memory_order_relaxed);
    }
    oldest = UINT64_MAX;
    if (window.Capacity() > 32) window.Release();
    else window.Clear();
}

}  // namespace RakNet
