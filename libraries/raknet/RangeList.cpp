/*
 * Keeps a set of 24-bit numbers as sorted ranges and moves it to and from a bit stream. Insert,
 * Deserialize and Contains rest on one order: a range ends below the start of the next, which lets
 * a binary search look at maxIndex alone. Serialize takes ranges from the front and can drop what
 * it wrote, so repeated calls work through a long list in pieces. Deserialize replaces the
 * contents and refuses input that would break the order.
 */
#include "raknet/RangeList.h"

#include <algorithm>

#include "raknet/BitStream.h"
#include "raknet/ReliabilityWire.h"

namespace DataStructures {

using RakNet::uint24_t;

namespace {
// The budget counts more than is written per range (40 and 72 bits against 32
// and 56), which keeps ACK datagrams the size peers expect.
constexpr uint32_t kBudgetPerSingle = 40;
constexpr uint32_t kBudgetPerPair = 72;
constexpr size_t kKeepCapacity = 512;
}  // namespace

void RangeList::Insert(uint24_t number) {
    const uint32_t n = number.val;
    if (ranges.empty()) {
        ranges.push_back({n, n});
        return;
    }
    // First range whose maxIndex is not below n.
    auto it = std::lower_bound(ranges.begin(), ranges.end(), n,
                               [](const RangeNode& r, uint32_t v) { return r.maxIndex.val < v; });
    // n lies above every range, so it extends the last one or starts a new one; numbers arriving
    // in rising order take this path and shift nothing.
    if (it == ranges.end()) {
        RangeNode& last = ranges.back();
        if (n == last.maxIndex.val + 1) last.maxIndex = n;
        else ranges.push_back({n, n});
        return;
    }
    RangeNode& r = *it;
    if (n + 1 < r.minIndex.val) {
        ranges.insert(it, {n, n});
    } else if (n + 1 == r.minIndex.val) {
        r.minIndex = n;
        // Lowering the minimum may close the gap to the range before: with 5-7 and 9-12, inserting
        // 8 gives 8-12, and as 7 + 1 is 8 the two become 5-12.
        if (it != ranges.begin()) {
            auto prev = it - 1;
            if (prev->maxIndex.val + 1 == r.minIndex.val) {
                prev->maxIndex = r.maxIndex;
                ranges.erase(it);
            }
        }
    } else if (n >= r.minIndex.val && n <= r.maxIndex.val) {
        // Already present.
    } else if (n == r.maxIndex.val + 1) {
        r.maxIndex = n;
        auto next = it + 1;
        if (next != ranges.end() && r.maxIndex.val + 1 == next->minIndex.val) {
            r.maxIndex = next->maxIndex;
            ranges.erase(next);
        }
    }
}

uint32_t RangeList::Serialize(RakNet::BitStream* out, uint32_t maxBits, bool clearSerialized) {
    uint32_t bitsSoFar = 0;
    size_t taken = 0;
    // The count precedes the ranges in the stream, so this pass settles how many fit before
    // anything is written. With maxBits 200 and single numbers, the test sees 81, 121 and 161,
    // then stops at 201: three ranges, and 3 * 40 + 16 = 136 is returned.
    for (; taken < ranges.size(); ++taken) {
        const RangeNode& r = ranges[taken];
        const uint32_t need = r.minIndex == r.maxIndex ? kBudgetPerSingle : kBudgetPerPair;
        // Before each range: the count field, this range at its largest and a spare bit must fit.
        if (16 + bitsSoFar + 64 + 1 > maxBits) break;
        bitsSoFar += need;
    }
    out->AlignWriteToByteBoundary();
    RakNet::wire::WriteU16(*out, static_cast<uint16_t>(taken));
    bitsSoFar += 16;
    for (size_t i = 0; i < taken; ++i) {
        const RangeNode& r = ranges[i];
        const bool single = r.minIndex == r.maxIndex;
        RakNet::wire::WriteU8(*out, single ? 1 : 0);
        RakNet::wire::WriteU24(*out, r.minIndex);
        if (!single) RakNet::wire::WriteU24(*out, r.maxIndex);
    }
    if (clearSerialized && taken) ranges.erase(ranges.begin(), ranges.begin() + static_cast<ptrdiff_t>(taken));
    return bitsSoFar;
}

bool RangeList::Deserialize(RakNet::BitStream* in) {
    // clear() keeps the vector's storage, so a list that once grew large is swapped away instead.
    if (ranges.capacity() > kKeepCapacity) std::vector<RangeNode>().swap(ranges);
    else ranges.clear();

    in->AlignReadToByteBoundary();
    uint16_t count = 0;
    if (!RakNet::wire::ReadU16(*in, count)) return false;
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t minEqualsMax = 0;
        uint24_t minIndex, maxIndex;
        if (!RakNet::wire::ReadU8(*in, minEqualsMax) || !RakNet::wire::ReadU24(*in, minIndex)) return false;
        if (minEqualsMax) {
            maxIndex = minIndex;
        } else {
            if (!RakNet::wire::ReadU24(*in, maxIndex)) return false;
            if (maxIndex.val < minIndex.val) return false;
        }
        // A range may start right after the previous end: 1-3 then 4-6 passes, 1-3 then 3-6 fails.
        // Ranges read before a failure stay in the list.
        if (!ranges.empty() && minIndex.val <= ranges.back().maxIndex.val) return false;
        ranges.push_back({minIndex, maxIndex});
    }
    return true;
}

bool RangeList::Contains(uint24_t number) const {
    auto it = std::lower_bound(ranges.begin(), ranges.end(), number.val,
                               [](const RangeNode& r, uint32_t v) { return r.maxIndex.val < v; });
    return it != ranges.end() && it->minIndex.val <= number.val;
}

}  // namespace DataStructures
