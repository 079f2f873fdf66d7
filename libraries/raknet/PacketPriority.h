#pragma once

// How a message is scheduled and delivered by the transport. Both enums are
// stored as 32-bit values in commands and records.

// Decides only the order in which queued messages go into datagrams; never
// written on the wire.
enum PacketPriority
{
    IMMEDIATE_PRIORITY = 0, // wakes the peer's update thread at once
    HIGH_PRIORITY = 1,
    MEDIUM_PRIORITY = 2,
    LOW_PRIORITY = 3,
    NUMBER_OF_PRIORITIES = 4
};

// Delivery mode. Modes above RELIABLE_SEQUENCED additionally ask for a send
// receipt (ID_SND_RECEIPT_ACKED / ID_SND_RECEIPT_LOSS).
enum PacketReliability
{
    UNRELIABLE = 0,
    UNRELIABLE_SEQUENCED = 1,
    RELIABLE = 2,
    RELIABLE_ORDERED = 3,
    RELIABLE_SEQUENCED = 4,
    UNRELIABLE_WITH_ACK_RECEIPT = 5,
    RELIABLE_WITH_ACK_RECEIPT = 6,
    RELIABLE_ORDERED_WITH_ACK_RECEIPT = 7,
    NUMBER_OF_RELIABILITIES = 8
};
