#pragma once
// One message, or one piece of a split message, inside the reliability layer.

#include <cstdint>
#include <memory>

#include "raknet/PacketPriority.h"
#include "raknet/Uint24.h"

namespace RakNet {

class BitStream;

using MessageNumberType = uint24_t;
using OrderingIndexType = uint24_t;
using DatagramSequenceNumberType = uint24_t;
using SplitPacketIdType = uint16_t;
using SplitPacketIndexType = uint32_t;

inline constexpr uint32_t kUnassignedMessageNumber = 0xFFFFFF;
inline constexpr int NUMBER_OF_ORDERED_STREAMS = 32;
// Marks a received split piece that is neither ordered nor sequenced.
inline constexpr uint8_t kUnorderedSplitChannel = 255;

struct InternalPacket {
    // Every member has its initialiser; a constructor of its own spares the
    // zero-fill of the whole record that taking one from a pool would
    // otherwise do first, once per message sent and received.
    InternalPacket() {}

    enum AllocationScheme {
        NORMAL = 0,         // own block from the layer's payload pool or the allocation hook
        SHARED_STREAM = 2,  // points into the co-owned bit stream
    };

    MessageNumberType reliableMessageNumber = kUnassignedMessageNumber;
    OrderingIndexType orderingIndex;
    OrderingIndexType sequencingIndex;
    uint8_t orderingChannel = 0;
    SplitPacketIdType splitPacketId = 0;
    SplitPacketIndexType splitPacketIndex = 0;
    uint32_t splitPacketCount = 0;
    uint32_t dataBitLength = 0;
    PacketReliability reliability = UNRELIABLE;
    InternalPacket* resendPrev = nullptr;
    InternalPacket* resendNext = nullptr;
    InternalPacket* unreliablePrev = nullptr;
    InternalPacket* unreliableNext = nullptr;
    unsigned char* data = nullptr;
    std::shared_ptr<BitStream> stream;
    AllocationScheme allocationScheme = NORMAL;
    uint64_t creationTime = 0;    // us
    uint64_t nextActionTime = 0;  // us; 0 = not waiting for a resend
    uint32_t headerLength = 0;    // bits
    PacketPriority priority = HIGH_PRIORITY;
    uint32_t sendReceiptSerial = 0;
    bool messageNumberAssigned = false;
    uint8_t timesSent = 0;

    uint32_t PayloadBytes() const { return (dataBitLength + 7) / 8; }
};

inline constexpr bool IsReliable(PacketReliability r) {
    return r == RELIABLE || r == RELIABLE_ORDERED || r == RELIABLE_SEQUENCED || r == RELIABLE_WITH_ACK_RECEIPT ||
           r == RELIABLE_ORDERED_WITH_ACK_RECEIPT;
}
inline constexpr bool IsSequenced(PacketReliability r) { return r == UNRELIABLE_SEQUENCED || r == RELIABLE_SEQUENCED; }
inline constexpr bool IsOrdered(PacketReliability r) {
    return r == RELIABLE_ORDERED || r == RELIABLE_ORDERED_WITH_ACK_RECEIPT;
}

}  // namespace RakNet
