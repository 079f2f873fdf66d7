#include "raknet/BPSTracker.h"

namespace RakNet {

void BPSTracker::ClearExpired1(uint64_t time) {
    uint64_t sum = lastSec1.load(std::memory_order_relaxed);
    while (!dataQueue.IsEmpty() && dataQueue.Front().time + kWindow < time) sum -= dataQueue.Pop().value1;
    lastSec1.store(sum, std::memory_order_relaxed);
}

void BPSTracker::Reset() {
    total1.store(0, std::memory_order_relaxed);
    lastSec1.store(0, std::memory_order_relaxed);
    if (dataQueue.Capacity() > 32) dataQueue.Release();
    else dataQueue.Clear();
}

}  // namespace RakNet
