/*
 * Runs reliability layers on a clock the test sets and without a network: sent datagrams are
 * captured as byte vectors, and the test itself hands them to the other side. A message goes in
 * through Endpoint::Send, leaves in the datagrams Update returns, enters the peer through Receive
 * and comes out through Drain. Replies travel back the same way, as the vectors Receive and Update
 * return. The encode helpers build datagrams by hand and the parse helpers take captured ones
 * apart, so a test can drop, reorder, repeat or forge traffic between the two sides.
 */
#pragma once
// Drives reliability layers in memory: a socket that records what it is asked
// to send, one endpoint per layer, and helpers to read datagrams back.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "raknet/BitStream.h"
#include "raknet/MessageIdentifiers.h"
#include "raknet/RakMemoryOverride.h"
#include "raknet/RakNetSocket2.h"
#include "raknet/ReliabilityLayer.h"
#include "raknet/SendToThread.h"

namespace RakNet {

// Reaches into a layer for the few values a test cannot see from outside.
struct ReliabilityLayerTestAccess {
    // Works on a copy, so looking at the queue does not empty it. pop_heap moves the top entry to
    // the back, which is why the weight is read there before pop_back. The comparator has to be
    // the one the heap was built with, or the pop order means nothing.
    static std::vector<uint64_t> SendHeapWeightsInPopOrder(ReliabilityLayer& l) {
        auto heap = l.outgoingPacketBuffer;
        std::vector<uint64_t> weights;
        while (!heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(), ReliabilityLayer::HeapGreater{});
            weights.push_back(heap.back().weight);
            heap.pop_back();
        }
        return weights;
    }
    // A heap's array layout does not show insertion order, so a copy is sorted by the order field
    // instead.
    static std::vector<uint64_t> SendHeapWeightsInPushOrder(ReliabilityLayer& l) {
        auto heap = l.outgoingPacketBuffer;
        std::sort(heap.begin(), heap.end(), [](auto& a, auto& b) { return a.order < b.order; });
        std::vector<uint64_t> weights;
        for (auto& e : heap) weights.push_back(e.weight);
        return weights;
    }
    static void Release(ReliabilityLayer& l, InternalPacket* p) { l.ReleaseToInternalPacketPool(p); }
    static size_t SplitChannels(ReliabilityLayer& l) { return l.splitPacketChannelList.size(); }
    static size_t OrderingHeapSize(ReliabilityLayer& l, int channel) { return l.orderingHeaps[channel].size(); }
    static uint24_t ReceivedBase(ReliabilityLayer& l) { return l.receivedPacketsBaseIndex; }
    static size_t HoleQueueSize(ReliabilityLayer& l) { return l.hasReceivedPacketQueue.Size(); }
    static size_t NakRanges(ReliabilityLayer& l) { return l.NAKs.Size(); }
    static const DataStructures::RangeList& Naks(ReliabilityLayer& l) { return l.NAKs; }
    static const DataStructures::RangeList& Acks(ReliabilityLayer& l) { return l.acknowlegements; }
    static DataStructures::RangeList& AcksMutable(ReliabilityLayer& l) { return l.acknowlegements; }
    static size_t DatagramHistoryEntriesStored(ReliabilityLayer& l) { return l.datagramHistory.Size(); }
};

}  // namespace RakNet

namespace reltest {

using Bytes = std::vector<uint8_t>;

class CaptureSocket final : public RakNet::RakNetSocket2 {
public:
    // Copies the bytes, so a recorded datagram stays intact when the caller reuses its buffer.
    // Returning the full length reports a complete send.
    RakNet::RNS2SendResult Send(RakNet::RNS2_SendParameters* p, const char*, unsigned) override {
        sent.emplace_back(p->data, p->data + p->length);
        return p->length;
    }
    RakNet::RNS2SendResult SendBatch(RakNet::RNS2_SendParameters* p, unsigned count, const char* f,
                                     unsigned l) override {
        // Goes through Send so that a batch is recorded as separate datagrams in their order; the
        // result counts datagrams, not bytes.
        for (unsigned i = 0; i < count; ++i) Send(&p[i], f, l);
        return static_cast<int>(count);
    }
    // Leaves the record empty, so a call returns just what was sent since the one before.
    std::vector<Bytes> TakeSent() { return std::exchange(sent, {}); }

    std::vector<Bytes> sent;
};

inline std::shared_ptr<RakNet::BitStream> MakeMessage(const Bytes& payload) {
    auto s = std::make_shared<RakNet::BitStream>();
    s->Write(payload.data(), static_cast<unsigned>(payload.size()));
    return s;
}

// The step of 7 is odd, so 256 consecutive bytes are all different and a shifted or swapped block
// shows up. With seed 0 the bytes run 0, 7, 14 and wrap at index 37, where 259 becomes 3.
inline Bytes Pattern(size_t n, uint8_t seed = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

struct Received {
    Bytes data;
    uint32_t bits;
};

// One side of a connection: a layer with its socket, chain and scratch stream.
struct Endpoint {
    static constexpr uint64_t kStart = 1'000'000;  // us; any base will do

    explicit Endpoint(int mtu = 1492, bool secure = true) { Reset(mtu, secure); }

    void Reset(int mtu, bool secure) {
        layer.Reset(true, mtu, secure, kStart);
        layer.SetTimeoutTime(10'000);
    }

    // Stamps the message with the time of the last Update or Receive. Datagrams are not returned
    // from here; what the layer sends is picked up by the next call that takes the socket's
    // record.
    bool Send(const Bytes& payload, PacketReliability r, PacketPriority p = HIGH_PRIORITY, uint8_t channel = 0,
              uint32_t receipt = 0) {
        return layer.Send(MakeMessage(payload), p, r, channel, 1492, now, receipt);
    }

    std::vector<Bytes> Update(uint64_t at) {
        now = at;
        layer.Update(chain, &socket, address, 1492, now, 0, scratch);
        return socket.TakeSent();
    }

    // Hands a datagram to the layer; returns what the layer sent in response.
    std::vector<Bytes> Receive(const Bytes& datagram, uint64_t at) {
        now = at;
        layer.HandleSocketReceiveFromConnectedPlayer(chain, reinterpret_cast<const char*>(datagram.data()),
                                                     static_cast<unsigned>(datagram.size()), address, 1492, &socket,
                                                     now, scratch);
        return socket.TakeSent();
    }

    std::vector<Received> Drain() {
        std::vector<Received> out;
        unsigned char* data = nullptr;
        // A result of zero bits ends the loop. The length is in bits, so 17 bits copy 3 bytes. The
        // buffer belongs to the caller once received and is freed after the copy.
        while (uint32_t bits = layer.Receive(&data)) {
            out.push_back({Bytes(data, data + (bits + 7) / 8), bits});
            rakFree_Ex(data, "", 0);
        }
        return out;
    }

    RakNet::ReliabilityLayer layer;
    CaptureSocket socket;
    RakNet::SendChain chain;
    RakNet::SystemAddress address;
    RakNet::BitStream scratch;
    uint64_t now = kStart;
};

// Header fields of one message as read back from a data datagram.
struct WireMessage {
    uint8_t reliability;
    bool split;
    uint32_t bitLength;
    uint32_t reliableNumber = 0xFFFFFF;
    uint32_t sequencingIndex = 0, orderingIndex = 0;
    uint8_t channel = 0;
    uint32_t splitCount = 0, splitIndex = 0;
    uint16_t splitId = 0;
    Bytes payload;
};

// Reads n bytes, at most four, lowest first: 34 12 gives 0x1234. The checked at() throws when a
// field runs past the datagram.
inline uint32_t Le(const Bytes& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(b.at(at + i)) << (8 * i);
    return v;
}

// Parses a data datagram (header byte, number, messages); stops at padding.
inline std::vector<WireMessage> ParseData(const Bytes& d, uint32_t* datagramNumber = nullptr) {
    std::vector<WireMessage> out;
    if (datagramNumber) *datagramNumber = Le(d, 1, 3);
    size_t at = 4;
    while (d.size() - at >= 4) {
        WireMessage m;
        // The first byte holds the reliability in its top three bits and the split flag in 0x10,
        // so 0x70 is reliability 3, split. Two bytes of payload length in bits follow.
        m.reliability = d[at] >> 5;
        m.split = d[at] & 0x10;
        m.bitLength = Le(d, at + 1, 2);
        at += 3;
        const uint8_t r = m.reliability;
        // The optional fields have a fixed order, and the comma keeps each advance of the position
        // under its condition. Reliability 4 carries all three numbers, 2 just the reliable one.
        if (r == 2 || r == 3 || r == 4) m.reliableNumber = Le(d, at, 3), at += 3;
        if (r == 1 || r == 4) m.sequencingIndex = Le(d, at, 3), at += 3;
        if (r == 1 || r == 3 || r == 4) m.orderingIndex = Le(d, at, 3), m.channel = d[at + 3], at += 4;
        if (m.split) {
            m.splitCount = Le(d, at, 4);
            m.splitId = static_cast<uint16_t>(Le(d, at + 4, 2));
            m.splitIndex = Le(d, at + 6, 4);
            at += 10;
        }
        const size_t bytes = (m.bitLength + 7) / 8;
        m.payload.assign(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + bytes));
        at += bytes;
        out.push_back(std::move(m));
    }
    return out;
}

// The three tests exclude each other by the top bits: 11 is an ACK, 101 a NAK, 100 data. The 0x84
// of DataDatagram masks to 0x80 and so counts as data.
inline bool IsAck(const Bytes& d) { return !d.empty() && (d[0] & 0xC0) == 0xC0; }
inline bool IsNak(const Bytes& d) { return !d.empty() && (d[0] & 0xE0) == 0xA0; }
inline bool IsData(const Bytes& d) { return !d.empty() && (d[0] & 0xE0) == 0x80; }

// Ranges of an ACK or NAK datagram without B and AS.
inline std::vector<std::pair<uint32_t, uint32_t>> ParseRanges(const Bytes& d) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    const uint32_t count = Le(d, 1, 2);
    size_t at = 3;
    for (uint32_t i = 0; i < count; ++i) {
        const bool single = d.at(at) != 0;
        const uint32_t lo = Le(d, at + 1, 3);
        at += 4;
        uint32_t hi = lo;
        if (!single) hi = Le(d, at, 3), at += 3;
        out.emplace_back(lo, hi);
    }
    return out;
}

// Data datagram with the given number holding raw message bytes.
inline Bytes DataDatagram(uint32_t number, const Bytes& messages) {
    Bytes d = {0x84, static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
               static_cast<uint8_t>(number >> 16)};
    d.insert(d.end(), messages.begin(), messages.end());
    return d;
}

// Fields the reliability or the split flag does not call for are ignored when encoding. The
// payload may have at most 8191 bytes, because its length in bits is written in two bytes.
struct MessageSpec {
    uint8_t reliability;
    Bytes payload;
    uint32_t reliableNumber = 0;
    uint32_t orderingIndex = 0;
    uint32_t sequencingIndex = 0;
    uint8_t channel = 0;
    bool split = false;
    uint32_t splitCount = 0;
    uint16_t splitId = 0;
    uint32_t splitIndex = 0;
};

// Raw message bytes as a peer would write them.
inline Bytes EncodeMessage(const MessageSpec& m) {
    Bytes b;
    auto put = [&b](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    b.push_back(static_cast<uint8_t>(m.reliability << 5 | (m.split ? 0x10 : 0)));
    put(static_cast<uint32_t>(m.payload.size() * 8), 2);
    const uint8_t r = m.reliability;
    if (r == 2 || r == 3 || r == 4) put(m.reliableNumber, 3);
    if (r == 1 || r == 4) put(m.sequencingIndex, 3);
    if (r == 1 || r == 3 || r == 4 || r == 7) put(m.orderingIndex, 3), b.push_back(m.channel);
    if (m.split) put(m.splitCount, 4), put(m.splitId, 2), put(m.splitIndex, 4);
    b.insert(b.end(), m.payload.begin(), m.payload.end());
    return b;
}

inline Bytes AckDatagram(const std::vector<std::pair<uint32_t, uint32_t>>& ranges, uint8_t first = 0xC0) {
    Bytes d = {first};
    auto put = [&d](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) d.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(static_cast<uint32_t>(ranges.size()), 2);
    for (auto [lo, hi] : ranges) {
        // A range of one number is flagged 1 and written once. {5,5} becomes 01 05 00 00, while
        // {7,9} becomes 00 07 00 00 09 00 00.
        d.push_back(lo == hi ? 1 : 0);
        put(lo, 3);
        if (lo != hi) put(hi, 3);
    }
    return d;
}

inline Bytes NakDatagram(const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
    return AckDatagram(ranges, 0xA0);
}

}  // namespace reltest
