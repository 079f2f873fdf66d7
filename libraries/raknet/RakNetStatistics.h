/*
 * Plain data block for one connection's traffic figures: two arrays share the metric enum as
 * index, and further fields give limits, queue sizes and packet loss.
 */
#pragma once
// Per-connection traffic statistics as handed to callers of the peer.

#include <cstdint>

#include "raknet/PacketPriority.h"

namespace RakNet {

enum RNSPerSecondMetrics {
    USER_MESSAGE_BYTES_PUSHED = 0,
    USER_MESSAGE_BYTES_SENT = 1,
    USER_MESSAGE_BYTES_RESENT = 2,
    USER_MESSAGE_BYTES_RECEIVED_PROCESSED = 3,
    USER_MESSAGE_BYTES_RECEIVED_IGNORED = 4,
    ACTUAL_BYTES_SENT = 5,
    ACTUAL_BYTES_RECEIVED = 6,
    RNS_PER_SECOND_METRICS_COUNT = 7
};

struct RakNetStatistics {
    uint64_t valueOverLastSecond[RNS_PER_SECOND_METRICS_COUNT];
    uint64_t runningTotal[RNS_PER_SECOND_METRICS_COUNT];
    uint64_t connectionStartTime;  // us
    bool isLimitedByCongestionControl;
    uint64_t BPSLimitByCongestionControl;
    bool isLimitedByOutgoingBandwidthLimit;
    uint64_t BPSLimitByOutgoingBandwidthLimit;
    uint32_t messageInSendBuffer[NUMBER_OF_PRIORITIES];
    double bytesInSendBuffer[NUMBER_OF_PRIORITIES];
    uint32_t messagesInResendBuffer;
    uint64_t bytesInResendBuffer;
    float packetlossLastSecond;
    float packetlossTotal;
};

// Pins the layout, padding included: the two metric arrays take 112 bytes, and each bool fills 8
// because a 64-bit field follows it. A new metric adds 16 bytes and fails here.
static_assert(sizeof(RakNetStatistics) == 224);

}  // namespace RakNet
