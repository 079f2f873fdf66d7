// Incoming half of the reliability layer: ACK and NAK processing, the
// duplicate filter, ordering and sequencing per channel.

#include <algorithm>

#include "raknet/BitStream.h"
#include "raknet/DatagramHeaderFormat.h"
#include "raknet/MessageIdentifiers.h"
#include "raknet/ReliabilityLayer.h"

namespace RakNet {

namespace {

// Heap weights give each ordering index a band of this width. At distance 2, a sequenced message
// with sequencing index 5 weighs 2 * 1048576 + 5 = 2097157 and the ordered one weighs 3145727,
// just below the 3145728 where distance 3 begins.
constexpr uint32_t kOrderingWeightStride = 1'048'576;
constexpr uint32_t kOrderedWeight = 1'048'575;  // an ordered message follows the sequenced ones of its index
constexpr size_t kHoleQueueKeepCapacity = 512;

// Bytes an ordering heap entry keeps alive.
uint64_t HeldBytes(const InternalPacket* p) { return sizeof(InternalPacket) + p->PayloadBytes(); }

}  // namespace

// Compares 24-bit indices across the wrap. When waiting for 5, index 0xFFFFFF is at least 5 +
// 0x800000 and so counts as older. When waiting for 0xFFFFFF, index 0 lies below the lower bound
// of 0x800001 and so counts as ahead.
bool ReliabilityLayer::IsOlderOrderedPacket(uint24_t newIndex, uint24_t waitingFor) {
    const uint32_t n = newIndex.val, w = waitingFor.val;
    constexpr uint32_t kHalf = 0x800000;
    if (w < kHalf) return n < w || n >= w + kHalf;
    return n < w && n >= w - 0x7FFFFE;
}

// Returns false only for an ACK or NAK whose ranges can't be read or are malformed; datagrams that
// are ignored return true. Trouble found in message data is reported through deadConnection, not
// through the result.
bool ReliabilityLayer::HandleSocketReceiveFromConnectedPlayer(SendChain& chain, const char* buffer,
                                                              unsigned int length,
                                                              const SystemAddress& systemAddress, int,
                                                              RakNetSocket2* s, uint64_t timeRead,
                                                              BitStream& updateBitStream) {
    TimersChanged();
    bps.Push(ACTUAL_BYTES_RECEIVED, timeRead, length);
    if (length < 3 || buffer == nullptr) return true;
    // Kept in milliseconds, unlike the microsecond timeRead, because the dead connection check
    // works in 32-bit milliseconds. Datagrams that are too short count as received bytes but don't
    // refresh this time.
    timeLastDatagramArrived = static_cast<uint32_t>(timeRead / 1000);

    BitStream in(reinterpret_cast<unsigned char*>(const_cast<char*>(buffer)), length, false);
    DatagramHeaderFormat header;
    if (!header.Deserialize(&in) || !header.isValid) return true;
    if (header.isACK) return HandleAck(in, header, timeRead);
    if (header.isNAK) return HandleNak(in, timeRead);
    HandleData(chain, s, systemAddress, in, header, length, timeRead, updateBitStream);
    return true;
}

// ---- acknowledgements ----

ReliabilityLayer::DatagramHistoryNode* ReliabilityLayer::FindInHistory(uint32_t& n, uint32_t last, bool* outside) {
    *outside = false;
    // The history is the settled datagrams followed by the stored ring, counted from
    // datagramHistoryPopCount. A number older than that wraps to a huge distance and so falls
    // outside as well.
    const uint32_t offset = uint24_t::Distance(datagramHistoryPopCount, n);
    if (offset >= datagramHistorySettled + datagramHistory.Size()) {
        *outside = true;
        return nullptr;
    }
    if (offset < datagramHistorySettled) {
        // A settled datagram: nothing to do for it or for the settled ones
        // after it, so the range goes on at the first stored entry.
        const uint32_t steps = static_cast<uint32_t>(datagramHistorySettled) - offset;
        // Stops one short because the caller's loop still adds one. With pop count 100, 10 settled
        // and n = 103, steps is 7 and n becomes 109, so the loop goes on at 110, the first stored
        // entry. A range ending at 105 is finished by setting n to 105.
        n = steps > last - n ? last : n + steps - 1;
        return nullptr;
    }
    return &datagramHistory[offset - datagramHistorySettled];
}

void ReliabilityLayer::RemovePacketFromResendList(uint24_t messageNumber, uint64_t time) {
    if (!resendBuffer) return;  // nothing reliable was ever sent
    InternalPacket*& slot = resendBuffer[messageNumber.val % RESEND_BUFFER_ARRAY_LENGTH];
    InternalPacket* p = slot;
    // Numbers a whole array length apart share a slot, so the stored number must match. A message
    // acknowledged earlier has left its slot empty and is ignored here.
    if (!p || p->reliableMessageNumber != messageNumber) return;
    slot = nullptr;
    // Adding ~0u wraps around to subtract one, and ~x + 1 on the next line is the negative of x,
    // so one atomic add serves both directions.
    AddRelaxed(stats.messagesInResendBuffer, ~0u);
    AddRelaxed(stats.bytesInResendBuffer, ~static_cast<uint64_t>(p->PayloadBytes()) + 1);
    const uint32_t wireBytes = (p->headerLength + p->dataBitLength + 7) / 8;
    totalUserDataBytesAcked += wireBytes;
    // For a split message only the piece with the last index queues a receipt, which gives the
    // sender one receipt instead of one per piece.
    if ((p->reliability == RELIABLE_WITH_ACK_RECEIPT || p->reliability == RELIABLE_ORDERED_WITH_ACK_RECEIPT) &&
        (p->splitPacketCount == 0 || p->splitPacketIndex + 1 == p->splitPacketCount))
        QueueReceipt(ID_SND_RECEIPT_ACKED, p->sendReceiptSerial, time);
    // The ring links live inside the packet, so it must leave the ring before it goes back to the
    // pool.
    RemoveFromResendList(p);
    unacknowledgedBytes -= std::min(unacknowledgedBytes, wireBytes);
    ReleaseToInternalPacketPool(p);
}

bool ReliabilityLayer::HandleAck(BitStream& in, const DatagramHeaderFormat& header, uint64_t timeRead) {
    if (!incomingRanges.Deserialize(&in)) return false;

    // The index moves on only when nothing was erased, because erasing shifts the next entry into
    // position i.
    for (size_t i = 0; i < unreliableWithAckReceiptHistory.size();) {
        if (incomingRanges.Contains(unreliableWithAckReceiptHistory[i].datagramNumber)) {
            QueueReceipt(ID_SND_RECEIPT_ACKED, unreliableWithAckReceiptHistory[i].sendReceiptSerial, timeRead);
            unreliableWithAckReceiptHistory.erase(unreliableWithAckReceiptHistory.begin() +
                                                  static_cast<ptrdiff_t>(i));
        } else {
            ++i;
        }
    }

    for (size_t r = 0; r < incomingRanges.Size(); ++r) {
        const DataStructures::RangeNode range = incomingRanges[r];
        // An inverted range, or one ending at kMask, makes the datagram malformed. Ranges before
        // it have already been applied and stay applied.
        if (range.maxIndex.val < range.minIndex.val || range.maxIndex.val == uint24_t::kMask) return false;
        for (uint32_t n = range.minIndex.val; n <= range.maxIndex.val; ++n) {
            bool outside = false;
            // This call may move n forward over settled datagrams, so the loop doesn't visit every
            // number of a wide range.
            DatagramHistoryNode* found = FindInHistory(n, range.maxIndex.val, &outside);
            if (outside) return true;  // beyond the history, or older than its oldest entry
            if (!found) continue;
            DatagramHistoryNode& node = *found;
            // An entry that was already acknowledged has this flag cleared, so a repeated ACK
            // gives congestion control no second round trip sample.
            if (!node.carriesMessages) continue;
            const uint64_t rtt = timeRead > node.timeSent ? timeRead - node.timeSent : 0;
            congestionManager.OnAck(timeRead, rtt, header.hasBAndAS, 0, header.AS, totalUserDataBytesAcked,
                                    bandwidthExceededStatistic, n);
            // firstNumber counts from the start of the connection, so the numbers already popped
            // are subtracted to get a ring index. With firstNumber 120 and 100 popped, the
            // datagram's numbers start at entry 20.
            for (uint32_t k = 0; k < node.numberCount; ++k)
                RemovePacketFromResendList(
                    datagramHistoryNumbers[static_cast<size_t>(node.firstNumber - datagramHistoryNumbersPopped) + k],
                    timeRead);
            // Both fields must be cleared for AddFirstToDatagramHistory to treat the entry as
            // settled and release its storage once it reaches the front.
            node.numberCount = 0;
            node.carriesMessages = false;
        }
    }
    return true;
}

// Sends nothing itself: it makes the lost messages due now, and the next Update resends them when
// they reach the head of the resend ring. The history entry is left intact, so a late ACK for the
// same datagram still counts.
bool ReliabilityLayer::HandleNak(BitStream& in, uint64_t timeRead) {
    if (!incomingRanges.Deserialize(&in)) return false;
    for (size_t r = 0; r < incomingRanges.Size(); ++r) {
        const DataStructures::RangeNode range = incomingRanges[r];
        if (range.maxIndex.val < range.minIndex.val || range.maxIndex.val == uint24_t::kMask) return false;
        for (uint32_t n = range.minIndex.val; n <= range.maxIndex.val; ++n) {
            // Reported before the lookup, so even a number that turns out to lie outside the
            // history reaches congestion control once.
            congestionManager.OnNAK(timeRead, n);
            bool outside = false;
            const DatagramHistoryNode* found = FindInHistory(n, range.maxIndex.val, &outside);
            if (outside) return true;
            if (!found) continue;
            const DatagramHistoryNode& node = *found;
            for (uint32_t k = 0; k < node.numberCount; ++k) {
                const uint24_t m =
                    datagramHistoryNumbers[static_cast<size_t>(node.firstNumber - datagramHistoryNumbersPopped) + k];
                InternalPacket* p = resendBuffer ? resendBuffer[m.val % RESEND_BUFFER_ARRAY_LENGTH] : nullptr;
                if (p && p->reliableMessageNumber == m && p->nextActionTime != 0) {
                    p->nextActionTime = timeRead;
                    // Keeps resendDueAtLeast a lower bound for the timer. If it is 0, meaning
                    // unknown, it stays 0 and EarliestTimer falls back to the head's own time.
                    resendDueAtLeast = std::min(resendDueAtLeast, timeRead);
                }
            }
        }
    }
    return true;
}

// ---- data ----

void ReliabilityLayer::Deliver(InternalPacket* p) {
    bps.Push(USER_MESSAGE_BYTES_RECEIVED_PROCESSED, p->creationTime, p->PayloadBytes());
    outputQueue.Push(p);
}

// Messages that come too late for their channel are dropped uncounted; duplicates and limit
// violations are counted as ignored bytes.
void ReliabilityLayer::Drop(InternalPacket* p, bool counted) {
    if (counted) bps.Push(USER_MESSAGE_BYTES_RECEIVED_IGNORED, p->creationTime, p->PayloadBytes());
    ReleaseToInternalPacketPool(p);
}

// The packet is gone after this call, so callers must test deadConnection and stop handling the
// datagram.
void ReliabilityLayer::ViolatedLimit(InternalPacket* p) {
    Drop(p, true);
    deadConnection = true;
}

// Entry i of the queue stands for message number base + i and is true while that number is
// missing. With base 10, the arrival of 12 queues true, true, false. Then 10 moves the base to 11,
// and 11 moves it over the received 12 to 13. When this returns false, p has already been
// released.
bool ReliabilityLayer::PassesDuplicateFilter(InternalPacket* p) {
    const uint32_t hole = uint24_t::Distance(receivedPacketsBaseIndex, p->reliableMessageNumber);
    if (hole == 0) {
        // The front entry belongs to the base number, so both must advance together.
        if (!hasReceivedPacketQueue.IsEmpty()) hasReceivedPacketQueue.Pop();
        ++receivedPacketsBaseIndex;
    } else if (hole > uint24_t::kHalf) {
        Drop(p, true);  // older than the lowest missing number: a duplicate
        return false;
    } else if (hole < hasReceivedPacketQueue.Size()) {
        if (!hasReceivedPacketQueue[hole]) {
            Drop(p, true);
            return false;
        }
        hasReceivedPacketQueue[hole] = false;
    } else {
        // A sender keeps at most its resend window unacknowledged, so a number
        // this far ahead never comes from a sound peer.
        if (hole > kMaxReceiveHole) {
            ViolatedLimit(p);
            return false;
        }
        while (hasReceivedPacketQueue.Size() < hole) hasReceivedPacketQueue.Push(true);
        hasReceivedPacketQueue.Push(false);
    }
    // Numbers received early are now contiguous with the base. Skipping them keeps the front
    // entry, if there is one, a missing number.
    while (!hasReceivedPacketQueue.IsEmpty() && !hasReceivedPacketQueue.Front()) {
        hasReceivedPacketQueue.Pop();
        ++receivedPacketsBaseIndex;
    }
    // Gives memory back after a burst without resizing on small changes. A capacity of 2048
    // shrinks at 600 entries, since 1800 is less, but not at 700.
    if (hasReceivedPacketQueue.Capacity() > kHoleQueueKeepCapacity &&
        hasReceivedPacketQueue.Capacity() > hasReceivedPacketQueue.Size() * 3)
        hasReceivedPacketQueue.Shrink();
    return true;
}

// Sequenced messages carry the index of the ordered message that follows them, so only an ordered
// message advances orderedReadIndex. Each path either queues p for output, stores it in the heap
// or releases it.
void ReliabilityLayer::DeliverInOrder(InternalPacket* p) {
    const uint8_t c = p->orderingChannel;
    const bool sequenced = IsSequenced(p->reliability);
    if (p->orderingIndex == orderedReadIndex[c]) {
        if (sequenced) {
            // Sequenced messages may skip ahead but never go back: if 4 is expected and 7 arrives,
            // 8 is expected next and a later 5 is dropped.
            if (IsOlderOrderedPacket(p->sequencingIndex, highestSequencedReadIndex[c])) {
                Drop(p, false);
                return;
            }
            highestSequencedReadIndex[c] = p->sequencingIndex + 1;
            Deliver(p);
            return;
        }
        Deliver(p);
        ++orderedReadIndex[c];
        // Sequencing restarts after an ordered message, matching the reset of sequencedWriteIndex
        // in Send.
        highestSequencedReadIndex[c] = 0;
        Heap& heap = orderingHeaps[c];
        // The heap's front has the lowest weight. Releasing an ordered message advances the index,
        // which may let the next one go too: when 5 arrives, a waiting 6 and then 7 follow in the
        // same call.
        while (!heap.empty() && heap.front().packet->orderingIndex == orderedReadIndex[c]) {
            InternalPacket* next = heap.front().packet;
            std::pop_heap(heap.begin(), heap.end(), HeapGreater{});
            heap.pop_back();
            orderingHeapBytes -= HeldBytes(next);
            if (IsSequenced(next->reliability)) highestSequencedReadIndex[c] = next->sequencingIndex;
            else ++orderedReadIndex[c];
            Deliver(next);
        }
        return;
    }
    if (IsOlderOrderedPacket(p->orderingIndex, orderedReadIndex[c])) {
        Drop(p, false);
        return;
    }
    // Ahead of its turn: wait in the channel's heap.
    Heap& heap = orderingHeaps[c];
    // The entry limit applies to each channel's heap, while the byte limit covers all channels
    // together.
    if (heap.size() >= kMaxOrderingHeapEntries || orderingHeapBytes + HeldBytes(p) > kMaxOrderingHeapBytes) {
        ViolatedLimit(p);
        return;
    }
    // Weights are distances from this offset, so it may change only while the heap is empty.
    // Moving it earlier would make new weights incomparable with those already stored.
    if (heap.empty()) heapIndexOffsets[c] = orderedReadIndex[c];
    const uint64_t weight = static_cast<uint64_t>(uint24_t::Distance(heapIndexOffsets[c], p->orderingIndex)) *
                                kOrderingWeightStride +
                            (sequenced ? p->sequencingIndex.val : kOrderedWeight);
    heap.push_back({weight, heapInsertions++, p});
    std::push_heap(heap.begin(), heap.end(), HeapGreater{});
    orderingHeapBytes += HeldBytes(p);
}

void ReliabilityLayer::HandleData(SendChain& chain, RakNetSocket2* s, const SystemAddress& systemAddress,
                                  BitStream& in, const DatagramHeaderFormat& header, uint32_t length,
                                  uint64_t timeRead, BitStream& updateBitStream) {
    uint32_t skipped = 0;
    // A refused datagram is left before anything is recorded, so it gets neither an ACK nor NAKs
    // for the gap before it.
    if (!congestionManager.OnGotPacket(header.datagramNumber, header.isContinuousSend, timeRead, length, &skipped))
        return;
    // Inserts the gap in rising order: datagram 20 with 3 skipped reports 17, 18 and 19.
    for (uint32_t k = skipped; k > 0; --k) NAKs.Insert(header.datagramNumber - k);
    remoteSystemNeedsBAndAS = header.needsBAndAs;
    // The datagram is acknowledged whatever becomes of its messages, so one dropped below as a
    // duplicate isn't asked for again.
    acknowlegements.Insert(header.datagramNumber);

    while (InternalPacket* p = CreateInternalPacketFromBitStream(in, timeRead)) {
        if (resetReceivedPackets) {
            hasReceivedPacketQueue.ClearAndReserve(kHoleQueueKeepCapacity);
            receivedPacketsBaseIndex = 0;
            resetReceivedPackets = false;
        }
        const PacketReliability r = p->reliability;
        // The filter has already released p when it refuses, so the loop must not touch it. A
        // duplicate just moves on to the next message, while a violated limit ends the datagram.
        if ((r == RELIABLE || r == RELIABLE_ORDERED || r == RELIABLE_SEQUENCED) && !PassesDuplicateFilter(p)) {
            if (deadConnection) return;
            continue;
        }

        if (p->splitPacketCount > 0) {
            // Split messages without ordering share one reserved channel value in place of
            // whatever orderingChannel held.
            if (r != UNRELIABLE_SEQUENCED && r != RELIABLE_ORDERED && r != RELIABLE_SEQUENCED)
                p->orderingChannel = kUnorderedSplitChannel;
            // Copied first because the piece is handed to the split list and p is then reused for
            // the rebuilt message, which stays null until the message is complete.
            const SplitPacketIdType id = p->splitPacketId;
            InsertIntoSplitPacketList(p, timeRead);
            if (deadConnection) return;
            p = BuildPacketFromSplitPacketList(id, timeRead, chain, s, systemAddress, updateBitStream);
            if (!p) continue;
        }

        if (p->reliability == UNRELIABLE_SEQUENCED || p->reliability == RELIABLE_ORDERED ||
            p->reliability == RELIABLE_SEQUENCED) {
            DeliverInOrder(p);
            if (deadConnection) return;
        } else {
            Deliver(p);
        }
    }
}

}  // namespace RakNet
