#pragma once
// Per-connection reliability: message framing, send scheduling by priority,
// acknowledgement and resend, duplicate filtering, ordering and sequencing on
// 32 channels, splitting and reassembly of large messages, congestion control
// and traffic statistics. One layer lives in every remote-system record of the
// peer and is driven by the peer's update thread; only the statistics queries
// may come from other threads.
//
// All times handed in are microseconds of the transport clock, so callers (and
// tests) decide what "now" is.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "raknet/BPSTracker.h"
#include "raknet/CCRakNetSlidingWindow.h"
#include "raknet/InternalPacket.h"
#include "raknet/PacketPriority.h"
#include "raknet/PayloadPool.h"
#include "raknet/RakNetStatistics.h"
#include "raknet/RangeList.h"
#include "raknet/RecordPool.h"
#include "raknet/RingBuffer.h"

namespace RakNet {

class BitStream;
class DatagramProtection;
class RakNetSocket2;
struct SendChain;
struct SystemAddress;
struct DatagramHeaderFormat;

// Reassembly state of one split message.
struct SplitPacketChannel {
    uint64_t lastUpdateTime = 0;  // us, arrival of the latest piece
    uint32_t splitPacketCount = 0;  // announced by the earliest-arrived piece
    uint32_t received = 0;
    uint64_t heldBytes = 0;  // counted against the connection's reassembly budget
    InternalPacket* earliest = nullptr;
    InternalPacket* firstPacket = nullptr;  // index 0, once it arrived
    std::vector<InternalPacket*> pieces;    // by splitPacketIndex
    SplitPacketIdType splitPacketId = 0;
};

class ReliabilityLayer {
public:
    static constexpr int RESEND_BUFFER_ARRAY_LENGTH = 4096;
    static constexpr int DATAGRAM_MESSAGE_ID_ARRAY_LENGTH = 4096;
    static constexpr uint32_t kUdpIpHeaderBytes = 28;
    static constexpr uint32_t kDatagramHeaderAllowance = 9;
    static constexpr uint32_t kMaxSplitPacketCount = 20972;
    static constexpr uint32_t kMaxMessageHeaderBits = 184;

    // What one connection may make the layer hold on its behalf. A peer that
    // goes beyond any of them is disconnected; none is reachable by a peer
    // that follows the protocol (the sender's resend window bounds it).
    static constexpr uint32_t kMaxReceiveHole = 65536;             // reliable numbers ahead of the lowest missing
    static constexpr uint32_t kMaxSplitChannels = 8192;            // split messages under reassembly
    static constexpr uint64_t kMaxSplitBytes = 32ull << 20;        // bytes held for them
    static constexpr uint64_t kSplitChannelTimeout = 60'000'000;   // us without a new piece
    static constexpr uint32_t kMaxOrderingHeapEntries = 65536;     // per channel
    static constexpr uint64_t kMaxOrderingHeapBytes = 32ull << 20; // all channels together

    ReliabilityLayer();
    ~ReliabilityLayer();
    ReliabilityLayer(const ReliabilityLayer&) = delete;
    ReliabilityLayer& operator=(const ReliabilityLayer&) = delete;

    // ---- lifecycle ----
    // Frees every queued message; with resetVariables the layer starts over as
    // a fresh connection of that MTU. now defaults to the transport clock.
    void Reset(bool resetVariables, int MTUSize, bool useSecurity);
    void Reset(bool resetVariables, int MTUSize, bool useSecurity, uint64_t now);

    // The connection's datagram protection (pass-through until a handshake
    // installs keys into a real one).
    DatagramProtection* GetDatagramProtection() { return protection.get(); }
    void SetDatagramProtection(std::unique_ptr<DatagramProtection> p);

    // ---- sending (update thread) ----
    bool Send(std::shared_ptr<BitStream> stream, PacketPriority priority, PacketReliability reliability,
              unsigned char orderingChannel, int MTUSize, uint64_t currentTime, uint32_t receiptNumber);
    void Update(SendChain& chain, RakNetSocket2* s, const SystemAddress& systemAddress, int MTUSize,
                uint64_t currentTime, unsigned bitsPerSecondLimit, BitStream& updateBitStream);
    void SendACKs(SendChain& chain, RakNetSocket2* s, const SystemAddress& systemAddress, uint64_t currentTime,
                  BitStream& updateBitStream);
    void SendBitStream(SendChain& chain, RakNetSocket2* s, const SystemAddress& systemAddress, BitStream& bitStream,
                       uint64_t currentTime);

    // ---- receiving (update thread) ----
    // False only when an ACK or NAK datagram was malformed.
    bool HandleSocketReceiveFromConnectedPlayer(SendChain& chain, const char* buffer, unsigned int length,
                                                const SystemAddress& systemAddress, int MTUSize,
                                                RakNetSocket2* s, uint64_t timeRead, BitStream& updateBitStream);
    // Oldest completed message: its bit length, 0 when none. The caller owns
    // *data and gives it back with the layer's payload pool, or with
    // rakFree_Ex when the layer has none.
    uint32_t Receive(unsigned char** data);
    // Where the layer takes the payloads of received and local messages
    // from; set before the first message, kept for the layer's life.
    void SetPayloadPool(PayloadPool* pool) { payloadPool = pool; }

    // ---- connection state ----
    bool IsDeadConnection() const { return deadConnection; }
    void KillConnection() { deadConnection = true; }
    bool IsOutgoingDataWaiting() const;
    // When Update next has something to do if no datagram and no message
    // comes first: `now` when it has work already, else its earliest timer
    // (a resend, a lost-receipt report, the dead-connection and split
    // expiry checks); UINT64_MAX when it has none. Microseconds.
    uint64_t NextTimerUs(uint64_t now) const;
    // When the connection counts as dead if no datagram comes before (while
    // messages await acknowledgement). Microseconds.
    uint64_t DeadConnectionDueUs(uint64_t now) const;
    bool AreAcksWaiting() const { return !acknowlegements.IsEmpty(); }
    bool AckTimeout(uint32_t curTimeMs) const;
    uint32_t GetResendListDataSize() const { return messagesInResendBuffer(); }
    // Set by the user's thread while the update cycle reads it.
    uint32_t GetTimeoutTime() const { return timeoutTime.load(std::memory_order_relaxed); }
    void SetTimeoutTime(uint32_t ms) {
        timeoutTime.store(ms, std::memory_order_relaxed);
        TimersChanged();
    }
    void SetUnreliableTimeout(uint32_t ms) { unreliableTimeout = static_cast<uint64_t>(ms) * 1000; }
    void SetSplitMessageProgressInterval(int interval) { splitMessageProgressInterval = interval; }
    void SetUseThreadedSend(bool b) { useThreadedSend = b; }
    bool UsesSecurity() const { return useSecurity; }

    // ---- statistics (any thread) ----
    RakNetStatistics* GetStatistics(RakNetStatistics* rns);
    float GetPacketLossLastSecond() const;

    // ---- format (also used by tests and tools) ----
    static uint32_t GetMessageHeaderLengthBits(const InternalPacket* p);
    static uint32_t GetMaxMessageHeaderLengthBits() { return kMaxMessageHeaderBits; }
    uint32_t WriteToBitStreamFromInternalPacket(BitStream& out, const InternalPacket* p);
    InternalPacket* CreateInternalPacketFromBitStream(BitStream& in, uint64_t time);
    static bool IsOlderOrderedPacket(uint24_t newPacketOrderingIndex, uint24_t waitingForPacketOrderingIndex);

    // Room for messages in one data datagram, in bytes.
    uint32_t GetMaxDatagramSizeExcludingMessageHeaderBytes() const;
    // Largest payload sent without splitting, in bytes.
    uint32_t GetMaxMessageBytesSentWhole() const;

    const CCRakNetSlidingWindow& GetCongestionControl() const { return congestionManager; }

private:
    friend struct ReliabilityLayerTestAccess;

    struct HeapEntry {
        uint64_t weight;
        uint64_t order;  // insertion order; keeps equal weights first-in first-out
        InternalPacket* packet;
    };
    struct HeapGreater {
        bool operator()(const HeapEntry& a, const HeapEntry& b) const {
            return a.weight != b.weight ? a.weight > b.weight : a.order > b.order;
        }
    };
    using Heap = std::vector<HeapEntry>;

    struct DatagramHistoryNode {
        uint64_t timeSent = 0;      // us
        uint64_t firstNumber = 0;   // position of its message numbers in datagramHistoryNumbers
        uint32_t numberCount = 0;
        bool carriesMessages = false;  // acknowledging it yields a round-trip sample
    };
    struct UnreliableWithAckReceiptNode {
        uint24_t datagramNumber;
        uint32_t sendReceiptSerial = 0;
        uint64_t nextActionTime = 0;
    };

    // Statistics written by the update thread and read whole by any thread.
    struct LiveStatistics {
        std::atomic<uint64_t> connectionStartTime{0};
        std::atomic<bool> isLimitedByCongestionControl{false};
        std::atomic<bool> isLimitedByOutgoingBandwidthLimit{false};
        std::atomic<uint64_t> BPSLimitByOutgoingBandwidthLimit{0};
        std::atomic<uint32_t> messageInSendBuffer[NUMBER_OF_PRIORITIES] = {};
        std::atomic<double> bytesInSendBuffer[NUMBER_OF_PRIORITIES] = {};
        std::atomic<uint32_t> messagesInResendBuffer{0};
        std::atomic<uint64_t> bytesInResendBuffer{0};
    };
    // Single writer: a relaxed load and store is enough for readers to see whole values.
    template <class T>
    static void AddRelaxed(std::atomic<T>& a, T delta) {
        a.store(a.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
    }

    void InitializeVariables(uint64_t now);
    void FreeMemory();
    void ClearPacketsAndDatagrams();

    // Records and payloads.
    InternalPacket* AllocateFromInternalPacketPool();
    void ReleaseToInternalPacketPool(InternalPacket* p);
    void FreeInternalPacketData(InternalPacket* p);
    InternalPacket* AllocateLocalPacket(uint32_t bytes, uint64_t time);
    void QueueReceipt(unsigned char messageId, uint32_t serial, uint64_t time);

    // Sending.
    uint64_t GetNextWeight(int priority);
    void PushToSendHeap(InternalPacket* p);
    void AddToUnreliableLinkedList(InternalPacket* p);
    void RemoveFromUnreliableLinkedList(InternalPacket* p);
    void InsertPacketIntoResendList(InternalPacket* p);
    void RemoveFromResendList(InternalPacket* p);
    void CullUnreliable(uint64_t time);
    void PushPacket(InternalPacket* p, bool isReliable);
    void PushDatagram();
    bool TagMostRecentPushAsSecondOfPacketPair() { return false; }
    void AddFirstToDatagramHistory(uint64_t timeSent);
    void AddToDatagramHistory(uint24_t messageNumber);
    void SendNAKs(SendChain& chain, RakNetSocket2* s, const SystemAddress& systemAddress, uint64_t time,
                  BitStream& updateBitStream);
    void SplitPacket(InternalPacket* p);
    uint32_t MaxDatagramBits() const { return GetMaxDatagramSizeExcludingMessageHeaderBytes() * 8; }

    // Receiving.
    bool HandleAck(BitStream& in, const DatagramHeaderFormat& header, uint64_t timeRead);
    bool HandleNak(BitStream& in, uint64_t timeRead);
    // The stored history entry of datagram n. Null with *outside set when n
    // lies beyond the history or before its oldest entry; null alone for a
    // settled datagram, with n moved to the last settled one up to `last`.
    DatagramHistoryNode* FindInHistory(uint32_t& n, uint32_t last, bool* outside);
    void HandleData(SendChain& chain, RakNetSocket2* s, const SystemAddress& systemAddress, BitStream& in,
                    const DatagramHeaderFormat& header, uint32_t length, uint64_t timeRead,
                    BitStream& updateBitStream);
    bool PassesDuplicateFilter(InternalPacket* p);
    void DeliverInOrder(InternalPacket* p);
    void Deliver(InternalPacket* p);
    void Drop(InternalPacket* p, bool counted);
    void RemovePacketFromResendList(uint24_t messageNumber, uint64_t time);
    void InsertIntoSplitPacketList(InternalPacket* p, uint64_t time);
    InternalPacket* BuildPacketFromSplitPacketList(SplitPacketIdType splitPacketId, uint64_t time, SendChain& chain,
                                                   RakNetSocket2* s, const SystemAddress& systemAddress,
                                                   BitStream& updateBitStream);
    SplitPacketChannel* FindSplitChannel(SplitPacketIdType id, size_t* position);
    void DeleteSplitChannel(size_t position);
    void ExpireSplitChannels(uint64_t time);
    void ViolatedLimit(InternalPacket* p);

    uint32_t messagesInResendBuffer() const { return stats.messagesInResendBuffer.load(std::memory_order_relaxed); }

    // When Update next has something to do (NextTimerUs), worked out once
    // after each change of the state it depends on: the update cycle asks it
    // of every connection it considers, and working it out reads fields
    // spread over many cache lines. 0 means at once. Valid while timersKnown
    // holds; every call that changes that state clears it first (the
    // time-out setter from any thread, hence the atomic).
    mutable uint64_t nextTimerAt = 0;
    mutable std::atomic<bool> timersKnown{false};
    void TimersChanged() { timersKnown.store(false, std::memory_order_relaxed); }
    uint64_t EarliestTimer(uint64_t now) const;

    // ---- outgoing state ----
    Heap outgoingPacketBuffer;
    uint64_t outgoingPacketBufferNextWeights[NUMBER_OF_PRIORITIES];
    uint64_t heapInsertions = 0;
    // Out of line: 32 KiB inside the layer would spread the few fields every
    // update cycle reads over many pages of every remote-system record. Made
    // when the layer first has a message to send, then kept: a peer's slots
    // that never carry a connection cost none of it.
    std::unique_ptr<InternalPacket*[]> resendBuffer;
    InternalPacket* resendLinkedListHead = nullptr;
    // No message of the resend ring is due before this (0: not known). Kept
    // in the layer so the cycle's question of when the connection next needs
    // a visit does not read the head message, a cache miss per connection.
    uint64_t resendDueAtLeast = 0;
    InternalPacket* unreliableLinkedListHead = nullptr;
    RingBuffer<DatagramHistoryNode> datagramHistory;
    RingBuffer<uint24_t> datagramHistoryNumbers;
    uint64_t datagramHistoryNumbersPopped = 0;
    uint24_t datagramHistoryPopCount;  // datagram number of the oldest entry
    size_t datagramHistorySettled = 0;  // entries after it that were settled and let go
    std::vector<UnreliableWithAckReceiptNode> unreliableWithAckReceiptHistory;
    uint24_t sendReliableMessageNumberIndex;
    uint24_t orderedWriteIndex[NUMBER_OF_ORDERED_STREAMS];
    uint24_t sequencedWriteIndex[NUMBER_OF_ORDERED_STREAMS];
    uint32_t unacknowledgedBytes = 0;
    double totalUserDataBytesAcked = 0;
    DataStructures::RangeList acknowlegements;
    DataStructures::RangeList NAKs;
    uint64_t unreliableTimeout = 0;
    uint64_t timeToNextUnreliableCull = 0;
    std::atomic<uint32_t> timeoutTime{10'000};
    uint32_t timeLastDatagramArrived = 0;
    uint64_t lastUpdateTime = 0;
    uint64_t lastBpsClear = 0;
    uint64_t lastSplitExpiry = 0;
    bool bandwidthExceededStatistic = false;
    bool deadConnection = false;
    bool useThreadedSend = false;
    bool useSecurity = false;
    SplitPacketIdType splitPacketId = 0;

    std::vector<InternalPacket*> packetsToSendThisUpdate;
    std::vector<bool> packetsToDeallocThisUpdate;
    std::vector<uint32_t> packetsToSendThisUpdateDatagramBoundaries;
    std::vector<uint32_t> datagramSizesInBytes;
    uint32_t datagramSizeSoFar = 0;
    uint32_t allDatagramSizesSoFar = 0;

    // ---- incoming state ----
    RingBuffer<InternalPacket*> outputQueue;
    RingBuffer<bool> hasReceivedPacketQueue;
    uint24_t receivedPacketsBaseIndex;
    bool resetReceivedPackets = true;
    uint24_t orderedReadIndex[NUMBER_OF_ORDERED_STREAMS];
    uint24_t highestSequencedReadIndex[NUMBER_OF_ORDERED_STREAMS];
    Heap orderingHeaps[NUMBER_OF_ORDERED_STREAMS];
    uint64_t orderingHeapBytes = 0;
    uint24_t heapIndexOffsets[NUMBER_OF_ORDERED_STREAMS];
    // The ranges of the ACK or NAK being handled; kept so that neither
    // allocates once the list has grown to its usual size.
    DataStructures::RangeList incomingRanges;
    bool remoteSystemNeedsBAndAS = false;
    std::vector<SplitPacketChannel*> splitPacketChannelList;  // sorted by id
    uint64_t splitPacketBytes = 0;
    int splitMessageProgressInterval = 0;

    // ---- shared ----
    CCRakNetSlidingWindow congestionManager;
    LiveStatistics stats;
    BPSTracker bps;
    RecordPool<InternalPacket> internalPacketPool{2240};
    PayloadPool* payloadPool = nullptr;
    unsigned char* AllocatePayload(uint32_t bytes);
    void FreePayload(unsigned char* data);
    std::unique_ptr<DatagramProtection> protection;
};

}  // namespace RakNet
