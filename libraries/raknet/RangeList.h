#pragma once
// Sorted list of disjoint ranges of 24-bit datagram numbers, the body of every
// ACK and NAK datagram.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "raknet/Uint24.h"

namespace RakNet {
class BitStream;
}

namespace DataStructures {

struct RangeNode {
    RakNet::uint24_t minIndex;
    RakNet::uint24_t maxIndex;
};

class RangeList {
public:
    // Ranges are compared and merged on the raw 24-bit values; a range never
    // wraps past 0xFFFFFF.
    void Insert(RakNet::uint24_t number);

    // Writes as many ranges as the bit budget allows, front first, and returns
    // the bits counted against the budget. With clearSerialized the written
    // ranges leave the list.
    uint32_t Serialize(RakNet::BitStream* out, uint32_t maxBits, bool clearSerialized);
    // Fails on a truncated list and on ranges that are reversed, overlapping or
    // not strictly increasing.
    bool Deserialize(RakNet::BitStream* in);

    // Whether a number lies in one of the ranges.
    bool Contains(RakNet::uint24_t number) const;

    void Clear() { ranges.clear(); }
    size_t Size() const { return ranges.size(); }
    bool IsEmpty() const { return ranges.empty(); }
    const RangeNode& operator[](size_t i) const { return ranges[i]; }

private:
    std::vector<RangeNode> ranges;
};

}  // namespace DataStructures
