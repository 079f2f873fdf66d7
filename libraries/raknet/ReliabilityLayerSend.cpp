// Outgoing half of the reliability layer: queueing by priority, the per-update
// schedule of acknowledgements, resends and new data, and the datagram history.

#include <algorithm>

#include "raknet/BitStream.h"
#include "raknet/DatagramHeaderFormat.h"
#include "raknet/MessageIdentifiers.h"
#include "raknet/ReliabilityLayer.h"

namespace RakNet {

namespace {

// Upper bound on the time credited to congestion control in one update. After a pause of two
// seconds, only 100 ms count.
constexpr uint64_t kMaxElapsed = 100'000;      // us
constexpr uint64_t kBpsClearInterval = 100'000; // us
constexpr uint64_t kSplitExpiryInterval = 1'000'000;
// How often a connection with messages awaiting acknowledgement, and no
// resend due sooner, is checked for being dead.
constexpr uint64_t kHighBit64 = 1ull << 63;

// Not after now, on a wrapping 64-bit clock.
bool IsDue(uint64_t actionTime, uint64_t now) { return now - actionTime < kHighBit64; }

using Link = InternalPacket* InternalPacket::*;

// Appends at the tail of a circular intrusive ring.
template <Link Prev, Link Next>
void RingAppend(InternalPacket*& head, InternalPacket* p) {
    // A lone packet links to itself, so a packet in a ring has no null links.
    if (!head) {
        p->*Prev = p->*Next = p;
        head = p;
        return;
    }
    // The head's previous link is the tail, so appending needs no walk through the ring.
    InternalPacket* tail = head->*Prev;
    p->*Prev = tail;
    p->*Next = head;
    tail->*Next = p;
    head->*Prev = p;
}

// The packet must be in the ring headed by head. If it was the head, the next packet takes over.
template <Link Prev, Link Next>
void RingRemove(InternalPacket*& head, InternalPacket* p) {
    if (p->*Next == p) {
        head = nullptr;
    } else {
        (p->*Prev)->*Next = p->*Next;
        (p->*Next)->*Prev = p->*Prev;
        if (head == p) head = p->*Next;
    }
    // Null links mark a packet as being in no ring; ClearPacketsAndDatagrams relies on this for
    // the unreliable ring.
    p->*Prev = p->*Next = nullptr;
}

}  // namespace

// ---- queueing ----

uint64_t ReliabilityLayer::GetNextWeight(int priority) {
    // Lower weights leave first, and each priority steps by its own stride: priority 0 counts 0,
    // 1, 2, priority 1 counts 3, 8, 13, and priority 3 counts 27, 62. Lower priorities thus get a
    // small share instead of starving. An empty heap restarts all counters.
    uint64_t next = outgoingPacketBufferNextWeights[priority];
    if (outgoingPacketBuffer.empty()) {
        static constexpr uint64_t kInitial[NUMBER_OF_PRIORITIES] = {0, 3, 10, 27};
        std::copy(std::begin(kInitial), std::end(kInitial), outgoingPacketBufferNextWeights);
        return next;
    }
    const HeapEntry& top = outgoingPacketBuffer.front();
    const uint64_t q = top.packet->priority;
    const uint64_t min = top.weight - (1ull << q) * q + q;
    const uint64_t p = static_cast<uint64_t>(priority);
    // A priority that was idle has a stale low counter and would jump the queue, so it is lifted
    // to the current level. With a priority 0 top of weight 100, a priority 2 message whose
    // counter is 10 gets 100 + 8 + 2 = 110, and the counter moves on to 124.
    if (next < min) next = min + (1ull << p) * p + p;
    outgoingPacketBufferNextWeights[priority] = next + (1ull << p) * (p + 1) + p;
    return next;
}

void ReliabilityLayer::PushToSendHeap(InternalPacket* p) {
    // The weight is worked out before the entry goes in, which matters because GetNextWeight looks
    // at whether the heap is empty and at its front.
    outgoingPacketBuffer.push_back({GetNextWeight(p->priority), heapInsertions++, p});
    std::push_heap(outgoingPacketBuffer.begin(), outgoingPacketBuffer.end(), HeapGreater{});
    AddRelaxed(stats.messageInSendBuffer[p->priority], 1u);
    AddRelaxed(stats.bytesInSendBuffer[p->priority], static_cast<double>(p->PayloadBytes()));
}

// Returns false only for a null or empty stream. The payload isn't copied: the packet shares the
// stream, so its bytes must not change while the message is queued or waiting for its
// acknowledgement.
bool ReliabilityLayer::Send(std::shared_ptr<BitStream> stream, PacketPriority priority,
                            PacketReliability reliability, unsigned char orderingChannel, int, uint64_t currentTime,
                            uint32_t receiptNumber) {
    // The unsigned casts turn negative values into large ones, so a single comparison catches both
    // ends of the range.
    if (static_cast<unsigned>(reliability) > RELIABLE_ORDERED_WITH_ACK_RECEIPT) reliability = RELIABLE;
    if (static_cast<unsigned>(priority) > LOW_PRIORITY) priority = HIGH_PRIORITY;
    if (orderingChannel >= NUMBER_OF_ORDERED_STREAMS) orderingChannel = 0;

    const uint32_t bits = stream ? stream->GetNumberOfBitsUsed() : 0;
    if (bits == 0) return false;
    TimersChanged();

    InternalPacket* p = AllocateFromInternalPacketPool();
    const uint32_t bytes = (bits + 7) / 8;
    bps.Push(USER_MESSAGE_BYTES_PUSHED, currentTime, bytes);
    p->creationTime = currentTime;
    // Must be read before the move on the next line, which leaves stream null.
    p->data = stream->GetData();
    p->stream = std::move(stream);
    p->allocationScheme = InternalPacket::SHARED_STREAM;
    p->dataBitLength = bits;
    p->priority = priority;
    p->reliability = reliability;
    p->sendReceiptSerial = receiptNumber;

    const bool split = bytes > GetMaxMessageBytesSentWhole();
    if (split) {
        // Losing one piece would make the whole message useless, so a split message is raised to
        // the reliable kind with the same ordering behaviour.
        if (reliability == UNRELIABLE) p->reliability = RELIABLE;
        else if (reliability == UNRELIABLE_SEQUENCED) p->reliability = RELIABLE_SEQUENCED;
        else if (reliability == UNRELIABLE_WITH_ACK_RECEIPT) p->reliability = RELIABLE_WITH_ACK_RECEIPT;
    }

    // Indices are taken only after the empty check, since a rejected message would otherwise leave
    // a gap the receiver waits on. Two sequenced messages, an ordered one and another sequenced
    // one get ordering indices 0, 0, 0, 1, with sequencing indices 0, 1 and then 0 for the
    // sequenced ones.
    if (IsSequenced(p->reliability)) {
        p->orderingChannel = orderingChannel;
        p->orderingIndex = orderedWriteIndex[orderingChannel];
        p->sequencingIndex = sequencedWriteIndex[orderingChannel]++;
    } else if (IsOrdered(p->reliability)) {
        p->orderingChannel = orderingChannel;
        p->orderingIndex = orderedWriteIndex[orderingChannel]++;
        sequencedWriteIndex[orderingChannel] = 0;
    }

    // Comes after the indices are set, so a split message uses up one ordering position, not one
    // per piece.
    if (split) {
        SplitPacket(p);
        return true;
    }
    // The ring holds unreliable messages in the order they were queued, which lets CullUnreliable
    // find old ones without searching the heap.
    if (!IsReliable(p->reliability)) AddToUnreliableLinkedList(p);
    PushToSendHeap(p);
    return true;
}

// ---- intrusive rings ----

void ReliabilityLayer::AddToUnreliableLinkedList(InternalPacket* p) {
    RingAppend<&InternalPacket::unreliablePrev, &InternalPacket::unreliableNext>(unreliableLinkedListHead, p);
}

void ReliabilityLayer::RemoveFromUnreliableLinkedList(InternalPacket* p) {
    RingRemove<&InternalPacket::unreliablePrev, &InternalPacket::unreliableNext>(unreliableLinkedListHead, p);
}

void ReliabilityLayer::InsertPacketIntoResendList(InternalPacket* p) {
    // Lowers the bound if this packet is due sooner; Update sets it to the head's exact time at
    // its end.
    resendDueAtLeast = std::min(resendDueAtLeast, p->nextActionTime);
    RingAppend<&InternalPacket::resendPrev, &InternalPacket::resendNext>(resendLinkedListHead, p);
}

void ReliabilityLayer::RemoveFromResendList(InternalPacket* p) {
    // The next head may be due sooner than this one was.
    if (p == resendLinkedListHead) resendDueAtLeast = 0;
    RingRemove<&InternalPacket::resendPrev, &InternalPacket::resendNext>(resendLinkedListHead, p);
}

// ---- update ----

void ReliabilityLayer::CullUnreliable(uint64_t time) {
    if (!unreliableLinkedListHead) return;
    // The tail is remembered so that the walk ends after one pass over the ring.
    InternalPacket* const last = unreliableLinkedListHead->unreliablePrev;
    while (unreliableLinkedListHead) {
        InternalPacket* p = unreliableLinkedListHead;
        // Packets were appended in order of queueing, so the first one young enough ends the walk.
        // With a timeout of 500000, a message created at 1000000 stays at 1500000 and goes at any
        // later time.
        if (p->creationTime + unreliableTimeout >= time) break;
        // The record stays in the send heap without payload and is discarded
        // when it reaches the top.
        FreeInternalPacketData(p);
        RemoveFromUnreliableLinkedList(p);
        if (p == last) break;
    }
}

void ReliabilityLayer::PushPacket(InternalPacket* p, bool isReliable) {
    // Each message takes whole bytes: a 21-bit header with 10 payload bytes makes 101 bits,
    // counted as 104.
    const uint32_t bits = 8 * ((p->headerLength + 8 * p->PayloadBytes() + 7) / 8);
    datagramSizeSoFar += bits;
    allDatagramSizesSoFar += bits;
    packetsToSendThisUpdate.push_back(p);
    // Unreliable packets are released once written, while reliable ones stay in resendBuffer until
    // they are acknowledged.
    packetsToDeallocThisUpdate.push_back(!isReliable);
}

// A boundary is the running end index in packetsToSendThisUpdate, so datagrams of 3 and 2 messages
// store 3 and 5. An empty datagram adds no boundary.
void ReliabilityLayer::PushDatagram() {
    if (datagramSizeSoFar == 0) return;
    packetsToSendThisUpdateDatagramBoundaries.push_back(static_cast<uint32_t>(packetsToSendThisUpdate.size()));
    datagramSizesInBytes.push_back((datagramSizeSoFar + 7) / 8);
    datagramSizeSoFar = 0;
}

void ReliabilityLayer::ClearPacketsAndDatagrams() {
    for (size_t i = 0; i < packetsToSendThisUpdate.size(); ++i) {
        if (!packetsToDeallocThisUpdate[i]) continue;
        InternalPacket* p = packetsToSendThisUpdate[i];
        // An unreliable packet is still in the cull ring when sent and must leave it before going
        // back to the pool, or the ring would point at a recycled packet.
        if (p->unreliablePrev) RemoveFromUnreliableLinkedList(p);
        ReleaseToInternalPacketPool(p);
    }
    packetsToSendThisUpdate.clear();
    packetsToDeallocThisUpdate.clear();
    packetsToSendThisUpdateDatagramBoundaries.clear();
    datagramSizesInBytes.clear();
    datagramSizeSoFar = 0;
}

// Entries carry no datagram number; it follows from their position after datagramHistoryPopCount.
// This must therefore run exactly once for each number taken from congestion control, in the same
// order.
void ReliabilityLayer::AddFirstToDatagramHistory(uint64_t timeSent) {
    // Settled datagrams (nothing left in them to acknowledge) give up their
    // storage from the front; they still count as history, so which numbers
    // an ACK or NAK finds there is as before. The ring then holds what is in
    // flight rather than the last 4097 datagrams of every connection.
    while (!datagramHistory.IsEmpty() && !datagramHistory.Front().carriesMessages &&
           datagramHistory.Front().numberCount == 0) {
        datagramHistory.Pop();
        ++datagramHistorySettled;
    }
    // The settled datagrams are older than those in the ring, so the oldest one is taken from the
    // settled count first. Either way the pop count moves on by one.
    if (datagramHistorySettled + datagramHistory.Size() > static_cast<size_t>(DATAGRAM_MESSAGE_ID_ARRAY_LENGTH)) {
        if (datagramHistorySettled > 0) --datagramHistorySettled;
        else datagramHistory.Pop();
        ++datagramHistoryPopCount;
    }
    // The numbers of the datagrams gone sit in front of the oldest one's.
    const uint64_t keepFrom = datagramHistory.IsEmpty() ? datagramHistoryNumbersPopped + datagramHistoryNumbers.Size()
                                                        : datagramHistory.Front().firstNumber;
    // Both sides are absolute counts: with 100 popped and an oldest entry starting at 107, seven
    // numbers go. With no entries left, all of them go.
    while (datagramHistoryNumbersPopped < keepFrom) {
        datagramHistoryNumbers.Pop();
        ++datagramHistoryNumbersPopped;
    }
    DatagramHistoryNode node;
    node.timeSent = timeSent;
    // The absolute position at which this datagram's first message number will be stored.
    node.firstNumber = datagramHistoryNumbersPopped + datagramHistoryNumbers.Size();
    datagramHistory.Push(node);
}

// Adds to the newest datagram only, so its numbers lie next to each other and firstNumber + k
// finds the k-th one. AddFirstToDatagramHistory must have been called for that datagram.
void ReliabilityLayer::AddToDatagramHistory(uint24_t messageNumber) {
    datagramHistoryNumbers.Push(messageNumber);
    ++datagramHistory.Back().numberCount;
}

void ReliabilityLayer::SendACKs(SendChain& chain, RakNetSocket2* s, const SystemAddress& systemAddress,
                                uint64_t time, BitStream& updateBitStream) {
    while (!acknowlegements.IsEmpty()) {
        updateBitStream.Reset();
        DatagramHeaderFormat header;
        header.isACK = true;
        header.hasBAndAS = false;
        header.Serialize(&updateBitStream);
        const size_t before = acknowlegements.Size();
        // Ranges that were written leave the list, so each pass of the loop carries on with what
        // didn't fit before.
        acknowlegements.Serialize(&updateBitStream, MaxDatagramBits(), true);
        SendBitStream(chain, s, systemAddress, updateBitStream, time);
        congestionManager.OnSendAck(time, updateBitStream.GetNumberOfBytesUsed());
        if (acknowlegements.Size() == before) break;  // budget too small for even one range
    }
}

// Sends a single datagram; ranges that don't fit stay in NAKs for the next update. The caller
// checks that the list isn't empty.
void ReliabilityLayer::SendNAKs(SendChain& chain, RakNetSocket2* s, const SystemAddress& systemAddress,
                                uint64_t time, BitStream& updateBitStream) {
    updateBitStream.Reset();
    DatagramHeaderFormat header;
    header.isNAK = true;
    header.Serialize(&updateBitStream);
    NAKs.Serialize(&updateBitStream, MaxDatagramBits(), true);
    SendBitStream(chain, s, systemAddress, updateBitStream, time);
}

uint64_t ReliabilityLayer::DeadConnectionDueUs(uint64_t now) const {
    // The first millisecond in which AckTimeout holds.
    const uint32_t nowMs = static_cast<uint32_t>(now / 1000);
    const uint32_t timeout = timeoutTime.load(std::memory_order_relaxed);
    // Unsigned subtraction survives the wrap of the 32-bit clock. A small result means the last
    // datagram is stamped later than now, while an ordinary past arrival gives a huge value and
    // takes the other branch.
    const uint32_t ahead = timeLastDatagramArrived - nowMs;
    uint64_t leftMs;
    if (ahead <= 10'000) {
        // With the arrival 20 ms ahead and a timeout of 10000, 10021 ms are left.
        leftMs = static_cast<uint64_t>(ahead) + timeout + 1;
    } else {
        const uint32_t since = nowMs - timeLastDatagramArrived;
        // One more than the remainder, because the timeout must be exceeded: 4000 ms of silence
        // with a timeout of 10000 leaves 6001 ms.
        leftMs = since > timeout ? 0 : static_cast<uint64_t>(timeout - since) + 1;
    }
    return (now / 1000 + leftMs) * 1000;
}

uint64_t ReliabilityLayer::NextTimerUs(uint64_t now) const {
    if (!timersKnown.load(std::memory_order_relaxed)) {
        // Worked out once and kept until the state changes, so frequent polling doesn't repeat the
        // scan of timers.
        nextTimerAt = EarliestTimer(now);
        timersKnown.store(true, std::memory_order_relaxed);
    }
    return std::max(nextTimerAt, now);
}

// Every time here is absolute, so the answer holds until the state changes;
// one already past stands for "at once".
uint64_t ReliabilityLayer::EarliestTimer(uint64_t now) const {
    // Queued data, acknowledgements or received messages need handling at once, which 0 expresses.
    if (!outgoingPacketBuffer.empty() || !acknowlegements.IsEmpty() || !NAKs.IsEmpty() || !outputQueue.IsEmpty())
        return 0;
    uint64_t due = UINT64_MAX;
    const auto dueAt = [&](uint64_t at) { due = std::min(due, at); };
    if (resendLinkedListHead != nullptr) {
        // Only the head is resent first (Update), and the connection is
        // declared dead while messages wait for their acknowledgement.
        dueAt(resendDueAtLeast != 0 ? resendDueAtLeast : resendLinkedListHead->nextActionTime);
        dueAt(DeadConnectionDueUs(now));
        // An update with nothing to send still tells congestion control that
        // sending is no longer continuous, which decides how a NAK that comes
        // later backs off.
        if (congestionManager.IsContinuousSend()) return 0;
    }
    for (const UnreliableWithAckReceiptNode& node : unreliableWithAckReceiptHistory) dueAt(node.nextActionTime);
    if (!splitPacketChannelList.empty()) dueAt(lastSplitExpiry + kSplitExpiryInterval);
    // The per-second byte counts fall back as their entries leave the window.
    const uint64_t expiry = bps.NextExpiryUs();
    // Update clears the counts at most once per interval, so waking before both times have come
    // would achieve nothing.
    if (expiry != UINT64_MAX) dueAt(std::max(expiry, lastBpsClear + kBpsClearInterval));
    return due;
}

void ReliabilityLayer::Update(SendChain& chain, RakNetSocket2* s, const SystemAddress& systemAddress, int,
                              uint64_t time, unsigned bitsPerSecondLimit, BitStream& updateBitStream) {
    TimersChanged();
    // The clock stood still or went back: only the base time is replaced, so the next update
    // measures from there. Nothing is sent in this call.
    if (time <= lastUpdateTime) {
        lastUpdateTime = time;
        return;
    }
    const uint64_t elapsed = std::min(time - lastUpdateTime, kMaxElapsed);
    lastUpdateTime = time;

    // Culling runs every half timeout rather than on each update, which keeps the walk over the
    // ring rare.
    if (unreliableTimeout > 0) {
        if (elapsed < timeToNextUnreliableCull) {
            timeToNextUnreliableCull -= elapsed;
        } else {
            CullUnreliable(time);
            timeToNextUnreliableCull = unreliableTimeout / 2;
        }
    }

    // Silence counts as death only while messages await acknowledgement, so this check leaves an
    // idle connection alone.
    if (messagesInResendBuffer() != 0 && AckTimeout(static_cast<uint32_t>(time / 1000))) {
        deadConnection = true;
        return;
    }

    if (time - lastSplitExpiry >= kSplitExpiryInterval) {
        lastSplitExpiry = time;
        ExpireSplitChannels(time);
    }

    // Acknowledgements go out before any budget is worked out and before the early return below,
    // so they are sent even when congestion control allows no data.
    SendACKs(chain, s, systemAddress, time, updateBitStream);
    if (!NAKs.IsEmpty()) SendNAKs(chain, s, systemAddress, time, updateBitStream);

    const bool needsBAndAs = congestionManager.IsInSlowStart();
    // Takes the value left by the previous update, so it has to be read before the next line
    // overwrites it.
    bool isContinuousSend = bandwidthExceededStatistic;
    bandwidthExceededStatistic = !outgoingPacketBuffer.empty();
    const bool hasDataToSendOrResend = !outgoingPacketBuffer.empty() || resendLinkedListHead != nullptr;
    const uint64_t outgoingLimitBytes = (static_cast<uint64_t>(bitsPerSecondLimit) + 7) / 8;
    stats.BPSLimitByOutgoingBandwidthLimit.store(outgoingLimitBytes, std::memory_order_relaxed);

    if (time - lastBpsClear >= kBpsClearInterval) {
        lastBpsClear = time;
        bps.ClearExpired(time);
    }

    for (size_t i = 0; i < unreliableWithAckReceiptHistory.size();) {
        // No ACK came within the retransmission time, so the sender gets a loss receipt. Erasing
        // the entry keeps a late ACK from producing a second, contradictory one.
        if (IsDue(unreliableWithAckReceiptHistory[i].nextActionTime, time)) {
            QueueReceipt(ID_SND_RECEIPT_LOSS, unreliableWithAckReceiptHistory[i].sendReceiptSerial, time);
            unreliableWithAckReceiptHistory.erase(unreliableWithAckReceiptHistory.begin() +
                                                  static_cast<ptrdiff_t>(i));
        } else {
            ++i;
        }
    }

    // Everything above is upkeep that must run without data; from here on there is something to
    // send or resend.
    if (!hasDataToSendOrResend) return;

    ClearPacketsAndDatagrams();
    const int64_t transmissionBandwidth =
        congestionManager.GetTransmissionBandwidth(time, elapsed, unacknowledgedBytes, isContinuousSend);
    const int64_t retransmissionBandwidth =
        congestionManager.GetRetransmissionBandwidth(time, elapsed, unacknowledgedBytes, isContinuousSend);
    const uint32_t maxBits = MaxDatagramBits();
    auto bytesSoFar = [this] { return static_cast<int64_t>((allDatagramSizesSoFar + 7) / 8); };

    // Resends of messages whose timer ran out. Only the ring's head is looked
    // at: a due message behind one that is not yet due waits its turn.
    allDatagramSizesSoFar = 0;
    if (retransmissionBandwidth > 0 || transmissionBandwidth > 0) {
        stats.isLimitedByCongestionControl.store(false, std::memory_order_relaxed);
        // Each pass fills one datagram. The budget is checked between datagrams, so the last one
        // may go over it.
        while (retransmissionBandwidth > 0 && bytesSoFar() < retransmissionBandwidth) {
            bool pushedAnything = false;
            while (resendLinkedListHead) {
                InternalPacket* p = resendLinkedListHead;
                if (!IsDue(p->nextActionTime, time)) break;
                // A message that doesn't fit closes this datagram and is tried again in the next
                // one. If nothing was placed at all, the outer loop ends instead of spinning.
                if (datagramSizeSoFar + p->headerLength + p->dataBitLength > maxBits) break;
                // The packet moves to the tail with a new due time, which brings the next oldest
                // message to the head.
                RemoveFromResendList(p);
                bps.Push(USER_MESSAGE_BYTES_RESENT, time, p->PayloadBytes());
                PushPacket(p, true);
                ++p->timesSent;
                // Congestion control is told the due time that ran out, so this comes before
                // nextActionTime is replaced.
                congestionManager.OnResend(time, p->nextActionTime);
                p->nextActionTime = time + congestionManager.GetRTOForRetransmission(p->timesSent);
                InsertPacketIntoResendList(p);
                pushedAnything = true;
            }
            if (!pushedAnything) break;
            PushDatagram();
        }
    } else {
        stats.isLimitedByCongestionControl.store(true, std::memory_order_relaxed);
    }

    // New messages, highest priority (lowest weight) first.
    const int64_t budget = retransmissionBandwidth + transmissionBandwidth - bytesSoFar();
    // Allocated on the first message sent, with every slot null, because a null slot means its
    // number is free.
    if (!resendBuffer && !outgoingPacketBuffer.empty())
        resendBuffer.reset(new InternalPacket*[RESEND_BUFFER_ARRAY_LENGTH]());
    if (resendBuffer && bytesSoFar() < budget) {
        allDatagramSizesSoFar = 0;
        // An occupied slot means the message one array length earlier is still unacknowledged.
        // Sending new messages then stops, since taking the slot would lose track of that message.
        while (resendBuffer[sendReliableMessageNumberIndex.val % RESEND_BUFFER_ARRAY_LENGTH] == nullptr &&
               bytesSoFar() < budget) {
            // Checked once per datagram. When the limit is exceeded, the inner loop is skipped,
            // the datagram stays empty and the outer loop ends.
            const bool limitedByBandwidth =
                bitsPerSecondLimit != 0 && bps.GetBPS(USER_MESSAGE_BYTES_SENT) > outgoingLimitBytes;
            stats.isLimitedByOutgoingBandwidthLimit.store(limitedByBandwidth, std::memory_order_relaxed);

            while (!outgoingPacketBuffer.empty() && !limitedByBandwidth) {
                InternalPacket* p = outgoingPacketBuffer.front().packet;
                if (!p->data) {  // culled while waiting
                    std::pop_heap(outgoingPacketBuffer.begin(), outgoingPacketBuffer.end(), HeapGreater{});
                    outgoingPacketBuffer.pop_back();
                    AddRelaxed(stats.messageInSendBuffer[p->priority], ~0u);
                    AddRelaxed(stats.bytesInSendBuffer[p->priority], -static_cast<double>(p->PayloadBytes()));
                    ReleaseToInternalPacketPool(p);
                    continue;
                }
                p->headerLength = GetMessageHeaderLengthBits(p);
                // The message stays at the top of the heap and opens the next datagram, so a
                // smaller one behind it can't overtake it.
                if (datagramSizeSoFar + p->headerLength + p->dataBitLength > maxBits) break;

                std::pop_heap(outgoingPacketBuffer.begin(), outgoingPacketBuffer.end(), HeapGreater{});
                outgoingPacketBuffer.pop_back();
                AddRelaxed(stats.messageInSendBuffer[p->priority], ~0u);
                AddRelaxed(stats.bytesInSendBuffer[p->priority], -static_cast<double>(p->PayloadBytes()));

                const bool reliable = IsReliable(p->reliability);
                if (reliable) {
                    p->messageNumberAssigned = true;
                    // Numbers are given at the first send, not when queueing, so they follow the
                    // sending order and culled messages leave no gaps for the receiver.
                    p->reliableMessageNumber = sendReliableMessageNumberIndex;
                    // timesSent is raised only further down, so one is added here to count this
                    // send.
                    p->nextActionTime = time + congestionManager.GetRTOForRetransmission(p->timesSent + 1);
                    resendBuffer[sendReliableMessageNumberIndex.val % RESEND_BUFFER_ARRAY_LENGTH] = p;
                    AddRelaxed(stats.messagesInResendBuffer, 1u);
                    AddRelaxed(stats.bytesInResendBuffer, static_cast<uint64_t>(p->PayloadBytes()));
                    // Uses the same sum as wireBytes in RemovePacketFromResendList. The two must
                    // stay alike, or unacknowledgedBytes drifts.
                    unacknowledgedBytes += (p->dataBitLength + p->headerLength + 7) / 8;
                    InsertPacketIntoResendList(p);
                    ++sendReliableMessageNumberIndex;
                } else if (p->reliability == UNRELIABLE_WITH_ACK_RECEIPT) {
                    const auto closed = static_cast<uint32_t>(packetsToSendThisUpdateDatagramBoundaries.size());
                    unreliableWithAckReceiptHistory.push_back(
                        {congestionManager.GetNextDatagramSequenceNumber() + closed, p->sendReceiptSerial,
                         time + congestionManager.GetRTOForRetransmission(p->timesSent + 1)});
                }
                bps.Push(USER_MESSAGE_BYTES_SENT, time, p->PayloadBytes());
                PushPacket(p, reliable);
                ++p->timesSent;
                // The next number may now point at a slot still in use, so the datagram is closed
                // here.
                if (resendBuffer[sendReliableMessageNumberIndex.val % RESEND_BUFFER_ARRAY_LENGTH] != nullptr) break;
            }
            if (datagramSizeSoFar == 0) break;
            PushDatagram();
        }
    }

    // Emission, one data datagram per boundary.
    size_t messageIndex = 0;
    for (size_t d = 0; d < packetsToSendThisUpdateDatagramBoundaries.size(); ++d) {
        // A second datagram in the same update follows the first without a pause, which makes the
        // sending continuous whatever the flag said before.
        if (d > 0) isContinuousSend = true;
        DatagramHeaderFormat header;
        header.isContinuousSend = isContinuousSend;
        header.needsBAndAs = needsBAndAs;
        header.datagramNumber = congestionManager.GetAndIncrementNextDatagramSequenceNumber();
        updateBitStream.Reset();
        header.Serialize(&updateBitStream);

        // Must come before the messages are written, since they are recorded in the newest history
        // entry.
        AddFirstToDatagramHistory(time);
        const uint32_t end = packetsToSendThisUpdateDatagramBoundaries[d];
        for (; messageIndex < end; ++messageIndex) {
            InternalPacket* p = packetsToSendThisUpdate[messageIndex];
            // This test is wider than the next one: an UNRELIABLE_WITH_ACK_RECEIPT message has no
            // message number, yet its datagram must still count when the ACK comes.
            if (p->reliability >= RELIABLE) datagramHistory.Back().carriesMessages = true;
            if (IsReliable(p->reliability)) AddToDatagramHistory(p->reliableMessageNumber);
            WriteToBitStreamFromInternalPacket(updateBitStream, p);
        }
        SendBitStream(chain, s, systemAddress, updateBitStream, time);
        bandwidthExceededStatistic = !outgoingPacketBuffer.empty();
    }

    // The unreliable packets have been written to their datagrams by now and can return to the
    // pool.
    ClearPacketsAndDatagrams();
    bandwidthExceededStatistic = !outgoingPacketBuffer.empty();
    // Replaces the lower bound with the head's exact time. An empty ring gives UINT64_MAX, which
    // any later insertion lowers.
    resendDueAtLeast = resendLinkedListHead ? resendLinkedListHead->nextActionTime : UINT64_MAX;
}

}  // namespace RakNet
