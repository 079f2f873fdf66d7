// Lifecycle, record management, statistics and the message header format of
// the reliability layer.

#include "raknet/ReliabilityLayer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "raknet/BitStream.h"
#include "raknet/DatagramProtection.h"
#include "raknet/GetTime.h"
#include "raknet/RakMemoryOverride.h"

namespace RakNet {

namespace {

constexpr uint64_t kInitialWeights[NUMBER_OF_PRIORITIES] = {0, 3, 10, 27};
constexpr uint32_t kDefaultMtu = 576;
// What a connection's delivery queue keeps after a reset.
constexpr size_t kKeptOutputCapacity = 32;

// Reliability as written on the wire: receipts are a local matter.
uint8_t WireReliability(PacketReliability r) {
    // The result has to fit the top three bits of the flags byte. The sender keeps the receipt
    // variant in its own record; the header carries only the plain one.
    switch (r) {
        case UNRELIABLE_WITH_ACK_RECEIPT: return UNRELIABLE;
        case RELIABLE_WITH_ACK_RECEIPT: return RELIABLE;
        case RELIABLE_ORDERED_WITH_ACK_RECEIPT: return RELIABLE_ORDERED;
        default: return static_cast<uint8_t>(r);
    }
}

}  // namespace

ReliabilityLayer::ReliabilityLayer() : protection(std::make_unique<PassThroughProtection>()) {
    // Sized for the default MTU so that a layer used before its first Reset
    // still has a sane datagram budget.
    congestionManager.Init(0, kDefaultMtu - kUdpIpHeaderBytes);
    InitializeVariables(0);
}

ReliabilityLayer::~ReliabilityLayer() { FreeMemory(); }

// Passing null puts the pass-through back, so GetDatagramProtection has an object to return at any
// time. The previous object is destroyed here, and pointers obtained to it earlier become invalid.
void ReliabilityLayer::SetDatagramProtection(std::unique_ptr<DatagramProtection> p) {
    protection = p ? std::move(p) : std::make_unique<PassThroughProtection>();
}

void ReliabilityLayer::Reset(bool resetVariables, int MTUSize, bool security) {
    Reset(resetVariables, MTUSize, security, GetTimeUS());
}

void ReliabilityLayer::Reset(bool resetVariables, int MTUSize, bool security, uint64_t now) {
    TimersChanged();
    // Must come before InitializeVariables, which nulls the list heads without releasing anything;
    // in the other order the messages of the resend list could no longer be reached.
    FreeMemory();
    // Without resetVariables only the queues, histories and pending ACKs and NAKs are dropped; the
    // write and read indices, the timeouts and the congestion state carry on.
    if (!resetVariables) return;
    InitializeVariables(now);
    // Room for a busy cycle, made when a connection starts on this layer
    // rather than for every slot of the peer.
    packetsToSendThisUpdate.reserve(512);
    packetsToDeallocThisUpdate.reserve(512);
    packetsToSendThisUpdateDatagramBoundaries.reserve(128);
    datagramSizesInBytes.reserve(128);
    useSecurity = security;
    // A negative MTU is clamped first, since the cast would turn it into a huge size. The
    // subtractions stop at 0 for the same reason. An MTU of 1492 without security leaves 1492 - 28
    // = 1464 bytes.
    uint32_t payload = static_cast<uint32_t>(std::max(MTUSize, 0));
    payload = payload > kUdpIpHeaderBytes ? payload - kUdpIpHeaderBytes : 0;
    if (security) payload = payload > kDatagramProtectionOverhead ? payload - kDatagramProtectionOverhead : 0;
    congestionManager.Init(now, payload);
}

// Sets counters and pointers only and frees nothing, so the layer must be empty when it runs: just
// constructed, or just through FreeMemory.
void ReliabilityLayer::InitializeVariables(uint64_t now) {
    for (int i = 0; i < NUMBER_OF_ORDERED_STREAMS; ++i) {
        orderedWriteIndex[i] = sequencedWriteIndex[i] = 0;
        orderedReadIndex[i] = highestSequencedReadIndex[i] = 0;
        heapIndexOffsets[i] = 0;
    }
    stats.connectionStartTime.store(now, std::memory_order_relaxed);
    stats.isLimitedByCongestionControl.store(false, std::memory_order_relaxed);
    stats.isLimitedByOutgoingBandwidthLimit.store(false, std::memory_order_relaxed);
    stats.BPSLimitByOutgoingBandwidthLimit.store(0, std::memory_order_relaxed);
    for (int i = 0; i < NUMBER_OF_PRIORITIES; ++i) {
        stats.messageInSendBuffer[i].store(0, std::memory_order_relaxed);
        stats.bytesInSendBuffer[i].store(0, std::memory_order_relaxed);
        outgoingPacketBufferNextWeights[i] = kInitialWeights[i];
    }
    // More than a figure for display: IsOutgoingDataWaiting and GetResendListDataSize read this
    // counter, so a stale value would make an empty layer look busy.
    stats.messagesInResendBuffer.store(0, std::memory_order_relaxed);
    stats.bytesInResendBuffer.store(0, std::memory_order_relaxed);

    splitPacketId = 0;
    sendReliableMessageNumberIndex = 0;
    datagramHistoryPopCount = 0;
    datagramHistorySettled = 0;
    unacknowledgedBytes = 0;
    totalUserDataBytesAcked = 0;
    deadConnection = false;
    bandwidthExceededStatistic = false;
    unreliableTimeout = 0;
    timeToNextUnreliableCull = 0;
    resendLinkedListHead = nullptr;
    resendDueAtLeast = 0;
    TimersChanged();
    unreliableLinkedListHead = nullptr;
    lastUpdateTime = now;
    // Kept in milliseconds in 32 bits, so 5,250,000 us becomes 5250. The value wraps after about
    // 49.7 days, which is why AckTimeout works with unsigned differences instead of comparing
    // times.
    timeLastDatagramArrived = static_cast<uint32_t>(now / 1000);
    receivedPacketsBaseIndex = 0;
    resetReceivedPackets = true;
    lastSplitExpiry = now;

    bps.Reset();
    lastBpsClear = 0;
}

// Releases each message through the container that owns it, then empties the containers. It also
// runs from the destructor, so it must cope with a layer that never carried a message.
void ReliabilityLayer::FreeMemory() {
    ClearPacketsAndDatagrams();

    for (SplitPacketChannel* channel : splitPacketChannelList) {
        // Slots are indexed by piece number, so pieces that have not arrived leave nulls between
        // the others.
        for (InternalPacket* piece : channel->pieces)
            if (piece) ReleaseToInternalPacketPool(piece);
        delete channel;
    }
    splitPacketChannelList.clear();
    splitPacketBytes = 0;

    while (!outputQueue.IsEmpty()) ReleaseToInternalPacketPool(outputQueue.Pop());
    if (outputQueue.Capacity() > kKeptOutputCapacity) outputQueue.ClearAndReserve(kKeptOutputCapacity);

    for (Heap& heap : orderingHeaps) {
        for (HeapEntry& e : heap) ReleaseToInternalPacketPool(e.packet);
        heap.clear();
    }
    orderingHeapBytes = 0;

    // The array is made late and may still be null. Its slots only point at messages; the linked
    // list below is what releases them, so the slots are cleared first and none is left pointing
    // at a released record. The array itself is kept for the next connection.
    if (resendBuffer) std::fill_n(resendBuffer.get(), RESEND_BUFFER_ARRAY_LENGTH, nullptr);
    stats.messagesInResendBuffer.store(0, std::memory_order_relaxed);
    stats.bytesInResendBuffer.store(0, std::memory_order_relaxed);
    while (resendLinkedListHead) {
        InternalPacket* p = resendLinkedListHead;
        // Unlinking comes before the release because the links are inside the record, and it is
        // also what moves the head on and lets the loop end.
        RemoveFromResendList(p);
        ReleaseToInternalPacketPool(p);
    }

    for (HeapEntry& e : outgoingPacketBuffer) {
        // A null unreliablePrev marks a message that is not in the unreliable list. Linked ones
        // are taken out before their record is destroyed, so no neighbour keeps a pointer to it.
        if (e.packet->unreliablePrev) RemoveFromUnreliableLinkedList(e.packet);
        ReleaseToInternalPacketPool(e.packet);
    }
    outgoingPacketBuffer.clear();
    unreliableLinkedListHead = nullptr;

    unreliableWithAckReceiptHistory.clear();
    packetsToSendThisUpdate.clear();
    packetsToDeallocThisUpdate.clear();
    packetsToSendThisUpdateDatagramBoundaries.clear();
    datagramSizesInBytes.clear();

    // The two rings and their counters have to go back together: a history node finds its message
    // numbers by position, and datagramHistoryPopCount names the oldest entry. A counter left over
    // from the old connection would match new datagrams with the wrong entries.
    datagramHistory.Release();
    datagramHistoryNumbers.Release();
    datagramHistoryNumbersPopped = 0;
    datagramHistoryPopCount = 0;
    datagramHistorySettled = 0;
    acknowlegements.Clear();
    NAKs.Clear();
    // Clear frees the pages under any record still in use, so the pool gives its memory back only
    // when every record has been returned.
    if (internalPacketPool.InUse() == 0) internalPacketPool.Clear();
}

// ---- records ----

InternalPacket* ReliabilityLayer::AllocateFromInternalPacketPool() { return internalPacketPool.Allocate(); }

// A NORMAL packet owns its buffer, while a SHARED_STREAM packet only holds a reference to the
// stream, so its data must not be passed to FreePayload. Clearing data afterwards keeps the record
// from pointing at memory it no longer holds.
void ReliabilityLayer::FreeInternalPacketData(InternalPacket* p) {
    switch (p->allocationScheme) {
        case InternalPacket::NORMAL:
            FreePayload(p->data);
            break;
        case InternalPacket::SHARED_STREAM:
            p->stream.reset();
            break;
    }
    p->data = nullptr;
}

// The payload goes first, because Release runs the destructor and puts the record on the free
// list, where the next allocation may pick it up. The pointer is dead after this call.
void ReliabilityLayer::ReleaseToInternalPacketPool(InternalPacket* p) {
    FreeInternalPacketData(p);
    internalPacketPool.Release(p);
}

// FreePayload chooses the allocator by the same test, so payloadPool must not change while
// payloads are alive; otherwise a buffer would go back to an allocator it did not come from.
unsigned char* ReliabilityLayer::AllocatePayload(uint32_t bytes) {
    if (payloadPool) return payloadPool->Allocate(bytes);
    return static_cast<unsigned char*>(rakMalloc_Ex(bytes, "", __LINE__));
}

void ReliabilityLayer::FreePayload(unsigned char* data) {
    if (payloadPool) payloadPool->Free(data);
    else if (data) rakFree_Ex(data, "", __LINE__);
}

// The caller has to fill the payload. The length is kept in bits, so bytes must stay below 2^29
// for the product to fit 32 bits.
InternalPacket* ReliabilityLayer::AllocateLocalPacket(uint32_t bytes, uint64_t time) {
    InternalPacket* p = AllocateFromInternalPacketPool();
    p->allocationScheme = InternalPacket::NORMAL;
    p->data = AllocatePayload(bytes);
    p->dataBitLength = bytes * 8;
    p->creationTime = time;
    return p;
}

void ReliabilityLayer::QueueReceipt(unsigned char messageId, uint32_t serial, uint64_t time) {
    InternalPacket* p = AllocateLocalPacket(5, time);
    p->data[0] = messageId;
    // The serial follows the id with its low byte first: 0x01020304 is stored as 04 03 02 01. The
    // receipt shares the queue of received messages, so Receive hands it out in turn as a 40-bit
    // message.
    for (int i = 0; i < 4; ++i) p->data[1 + i] = static_cast<unsigned char>(serial >> (8 * i));
    outputQueue.Push(p);
}

uint32_t ReliabilityLayer::Receive(unsigned char** data) {
    // With nothing queued, *data is left untouched, so callers must test the returned length
    // before using the pointer.
    if (outputQueue.IsEmpty()) return 0;
    TimersChanged();
    InternalPacket* p = outputQueue.Pop();
    *data = p->data;
    // Read before the release below, which destroys the record.
    const uint32_t bits = p->dataBitLength;
    p->data = nullptr;  // ownership passes to the caller
    ReleaseToInternalPacketPool(p);
    return bits;
}

// ---- queries ----

bool ReliabilityLayer::IsOutgoingDataWaiting() const {
    // Messages already sent but not yet acknowledged count as waiting too.
    return !outgoingPacketBuffer.empty() || messagesInResendBuffer() != 0;
}

bool ReliabilityLayer::AckTimeout(uint32_t curTimeMs) const {
    // The arrival is stamped after the cycle read its clock, so it may lie a
    // little in the future; that is never a time-out.
    const uint32_t ahead = timeLastDatagramArrived - curTimeMs;
    // With the last arrival at 5003 and the clock at 5000, ahead is 3 and the answer is false; the
    // subtraction below would give 4294967293 and report a time-out. With the clock at 16000,
    // ahead wraps to a huge value, and the elapsed 10997 ms exceeds the default of 10000.
    if (ahead <= 10'000) return false;
    return curTimeMs - timeLastDatagramArrived > timeoutTime.load(std::memory_order_relaxed);
}

// Each allowance is taken off only if the room exceeds it, so a tiny MTU gives 0 instead of
// wrapping to a huge unsigned size.
uint32_t ReliabilityLayer::GetMaxDatagramSizeExcludingMessageHeaderBytes() const {
    uint32_t room = congestionManager.GetMTU();
    room = room > kDatagramHeaderAllowance ? room - kDatagramHeaderAllowance : 0;
    if (useSecurity) room = room > kDatagramProtectionOverhead ? room - kDatagramProtectionOverhead : 0;
    return room;
}

uint32_t ReliabilityLayer::GetMaxMessageBytesSentWhole() const {
    const uint32_t room = GetMaxDatagramSizeExcludingMessageHeaderBytes();
    // The longest header is 184 / 8 = 23 bytes, so a room of 539 leaves 516 for payload. The
    // result is at least 1, even when the header alone would fill the datagram.
    return room > kMaxMessageHeaderBits / 8 ? room - kMaxMessageHeaderBits / 8 : 1;
}

// Fills the caller's structure and returns the same pointer. Each field is loaded on its own while
// the update thread may be writing, so single values are whole but need not belong to the same
// instant.
RakNetStatistics* ReliabilityLayer::GetStatistics(RakNetStatistics* rns) {
    for (int i = 0; i < RNS_PER_SECOND_METRICS_COUNT; ++i) {
        const auto counter = static_cast<RNSPerSecondMetrics>(i);
        rns->valueOverLastSecond[i] = bps.GetBPS(counter);
        rns->runningTotal[i] = bps.GetTotal(counter);
    }
    rns->connectionStartTime = stats.connectionStartTime.load(std::memory_order_relaxed);
    rns->isLimitedByCongestionControl = stats.isLimitedByCongestionControl.load(std::memory_order_relaxed);
    rns->BPSLimitByCongestionControl = 0;
    rns->isLimitedByOutgoingBandwidthLimit = stats.isLimitedByOutgoingBandwidthLimit.load(std::memory_order_relaxed);
    rns->BPSLimitByOutgoingBandwidthLimit = stats.BPSLimitByOutgoingBandwidthLimit.load(std::memory_order_relaxed);
    for (int i = 0; i < NUMBER_OF_PRIORITIES; ++i) {
        rns->messageInSendBuffer[i] = stats.messageInSendBuffer[i].load(std::memory_order_relaxed);
        rns->bytesInSendBuffer[i] = stats.bytesInSendBuffer[i].load(std::memory_order_relaxed);
    }
    rns->messagesInResendBuffer = stats.messagesInResendBuffer.load(std::memory_order_relaxed);
    rns->bytesInResendBuffer = stats.bytesInResendBuffer.load(std::memory_order_relaxed);

    // Gives the share of resent bytes as a fraction, not a percentage: 900 sent and 100 resent
    // yield 0.1. The zero test covers a connection without traffic, where the division would give
    // NaN.
    auto ratio = [](uint64_t sent, uint64_t resent) {
        const double total = static_cast<double>(sent) + static_cast<double>(resent);
        return total == 0.0 ? 0.0f : static_cast<float>(static_cast<double>(resent) / total);
    };
    rns->packetlossLastSecond = ratio(rns->valueOverLastSecond[USER_MESSAGE_BYTES_SENT],
                                      rns->valueOverLastSecond[USER_MESSAGE_BYTES_RESENT]);
    rns->packetlossTotal =
        ratio(rns->runningTotal[USER_MESSAGE_BYTES_SENT], rns->runningTotal[USER_MESSAGE_BYTES_RESENT]);
    return rns;
}

// Same formula as in GetStatistics, but without filling a whole structure. Each rate is read once,
// so the two parts of the fraction agree with each other.
float ReliabilityLayer::GetPacketLossLastSecond() const {
    const double sent = static_cast<double>(bps.GetBPS(USER_MESSAGE_BYTES_SENT));
    const double resent = static_cast<double>(bps.GetBPS(USER_MESSAGE_BYTES_RESENT));
    return sent + resent == 0.0 ? 0.0f : static_cast<float>(resent / (sent + resent));
}

// ---- message header format ----

uint32_t ReliabilityLayer::GetMessageHeaderLengthBits(const InternalPacket* p) {
    // Has to match what WriteToBitStreamFromInternalPacket emits, or datagrams are planned with
    // the wrong size. A split RELIABLE_ORDERED message takes 24 + 24 + 32 + 80 = 160 bits, which
    // is 20 bytes.
    uint32_t bits = 24;  // flags byte and bit length
    const PacketReliability r = p->reliability;
    if (IsReliable(r)) bits += 24;
    if (IsSequenced(r)) bits += 24;
    if (r == UNRELIABLE_SEQUENCED || r == RELIABLE_ORDERED || r == RELIABLE_SEQUENCED ||
        r == RELIABLE_ORDERED_WITH_ACK_RECEIPT)
        bits += 32;
    if (p->splitPacketCount > 0) bits += 80;
    return bits;
}

uint32_t ReliabilityLayer::WriteToBitStreamFromInternalPacket(BitStream& out, const InternalPacket* p) {
    // The header is put together here and written with one call: it is
    // written once per message of every datagram. Each field is stored as a
    // whole little-endian word whose spare high bytes the next field (or
    // nothing) overwrites, so the header has a word of slack at its end.
    unsigned char header[kMaxMessageHeaderBits / 8 + sizeof(uint32_t)];
    size_t n = 0;
    const auto put = [&](uint32_t v, size_t bytes) {
        if constexpr (std::endian::native == std::endian::little) {
            // For the three-byte value 0x0A0B0C this stores 0C 0B 0A 00 but moves n by 3, so the
            // next field lands on the spare 00. The other branch writes the same bytes one at a
            // time, as the native layout would not match the wire.
            std::memcpy(header + n, &v, sizeof(v));
            n += bytes;
        } else {
            for (size_t i = 0; i < bytes; ++i) header[n++] = static_cast<unsigned char>(v >> (8 * i));
        }
    };
    const uint8_t wireReliability = WireReliability(p->reliability);
    const bool split = p->splitPacketCount > 0;
    put(static_cast<uint8_t>(wireReliability << 5 | (split ? 0x10 : 0)), 1);
    // The length field has 16 bits, so a message written here must be at most 8191 whole bytes
    // long; a larger value would lose its high bits.
    put(static_cast<uint16_t>(p->dataBitLength), 2);
    // CreateInternalPacketFromBitStream reads the optional fields in this same order and derives
    // their presence from the flags byte alone, so a change here needs its counterpart there.
    if (wireReliability == RELIABLE || wireReliability == RELIABLE_ORDERED || wireReliability == RELIABLE_SEQUENCED)
        put(p->reliableMessageNumber.val, 3);
    if (wireReliability == UNRELIABLE_SEQUENCED || wireReliability == RELIABLE_SEQUENCED)
        put(p->sequencingIndex.val, 3);
    if (wireReliability == UNRELIABLE_SEQUENCED || wireReliability == RELIABLE_ORDERED ||
        wireReliability == RELIABLE_SEQUENCED) {
        put(p->orderingIndex.val, 3);
        put(p->orderingChannel, 1);
    }
    if (split) {
        put(p->splitPacketCount, 4);
        put(p->splitPacketId, 2);
        put(p->splitPacketIndex, 4);
    }
    // Header and payload are whole bytes: once aligned, both writes stay so.
    out.AlignWriteToByteBoundary();
    // Taken after the alignment, so the returned length covers header and payload but not the
    // padding bits.
    const uint32_t start = out.GetNumberOfBitsUsed();
    out.Write(header, static_cast<uint32_t>(n));
    out.Write(p->data, p->PayloadBytes());
    return out.GetNumberOfBitsUsed() - start;
}

InternalPacket* ReliabilityLayer::CreateInternalPacketFromBitStream(BitStream& in, uint64_t time) {
    // The shortest message is three header bytes plus one of payload. The test also makes sure
    // that bytes[0] can be read below.
    if (in.GetNumberOfUnreadBits() < 32) return nullptr;

    // Read in place: the fields are byte-aligned little-endian, and a message
    // whose header or payload runs past the datagram's end is not taken.
    in.AlignReadToByteBoundary();
    const size_t available = in.GetNumberOfUnreadBits() / 8;
    const unsigned char* const bytes = in.GetData() + in.GetReadOffset() / 8;
    // Does no bounds check of its own; the comparison of available with headerBytes has to come
    // before the first call.
    const auto get = [bytes](size_t& at, int count) {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i) v |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
        at += static_cast<size_t>(count);
        return v;
    };

    const uint8_t flags = bytes[0];
    const uint8_t wireReliability = flags >> 5;
    const bool split = flags & 0x10;
    const bool hasNumber = wireReliability == RELIABLE || wireReliability == RELIABLE_ORDERED ||
                           wireReliability == RELIABLE_SEQUENCED;
    const bool hasSequence = wireReliability == UNRELIABLE_SEQUENCED || wireReliability == RELIABLE_SEQUENCED;
    const bool hasOrder = wireReliability == UNRELIABLE_SEQUENCED || wireReliability == RELIABLE_ORDERED ||
                          wireReliability == RELIABLE_SEQUENCED || wireReliability == RELIABLE_ORDERED_WITH_ACK_RECEIPT;
    // For a split RELIABLE_ORDERED message this is 3 + 3 + 0 + 4 + 10 = 20 bytes, the size the
    // writer produces.
    const size_t headerBytes = 3 + (hasNumber ? 3 : 0) + (hasSequence ? 3 : 0) + (hasOrder ? 4 : 0) + (split ? 10 : 0);
    if (available < headerBytes) return nullptr;

    size_t at = 1;
    const uint32_t bitLength = get(at, 2);
    // Allocated only once the header is known to fit. From here on, a path that gives up must
    // return the record to the pool.
    InternalPacket* p = AllocateFromInternalPacketPool();
    p->creationTime = time;
    p->reliability = static_cast<PacketReliability>(wireReliability);
    p->dataBitLength = bitLength;
    // Fields the message does not carry keep the values the record was constructed with.
    if (hasNumber) p->reliableMessageNumber = uint24_t(get(at, 3));
    if (hasSequence) p->sequencingIndex = uint24_t(get(at, 3));
    if (hasOrder) {
        p->orderingIndex = uint24_t(get(at, 3));
        p->orderingChannel = static_cast<uint8_t>(get(at, 1));
    }
    if (split) {
        p->splitPacketCount = get(at, 4);
        p->splitPacketId = static_cast<SplitPacketIdType>(get(at, 2));
        p->splitPacketIndex = get(at, 4);
    }
    const uint32_t payloadBytes = p->PayloadBytes();
    // A split flag with a count of 0 is refused too, since no index is below 0. The last
    // subtraction cannot wrap, because available was already found to be at least headerBytes.
    if (p->dataBitLength == 0 || p->orderingChannel >= NUMBER_OF_ORDERED_STREAMS ||
        p->splitPacketCount > kMaxSplitPacketCount || (split && p->splitPacketIndex >= p->splitPacketCount) ||
        available - headerBytes < payloadBytes) {
        ReleaseToInternalPacketPool(p);
        return nullptr;
    }

    p->allocationScheme = InternalPacket::NORMAL;
    // The payload is copied, so the message does not depend on the datagram buffer.
    // FreeInternalPacketData later returns this buffer because the scheme is NORMAL.
    p->data = AllocatePayload(payloadBytes);
    // The library routine: the compiler inlines memcpy of an unknown size as
    // a string move, several times slower for message-sized payloads.
    std::memmove(p->data, bytes + headerBytes, payloadBytes);
    // The read position moves past the message only on success: 20 header and 100 payload bytes
    // advance it by 960 bits, to where the next message would begin. After a null result it is
    // still at the rejected message, apart from any alignment.
    in.SetReadOffset(in.GetReadOffset() + static_cast<BitSize_t>((headerBytes + payloadBytes) * 8));
    return p;
}

}  // namespace RakNet
