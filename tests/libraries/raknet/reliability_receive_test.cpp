// Incoming half of the reliability layer: acknowledgement and NAK of datagram
// numbers, the duplicate filter, ordering and sequencing, reassembly of split
// messages, and the limits that keep a hostile peer from exhausting memory.

#include <gtest/gtest.h>

#include <functional>

#include "ReliabilityTestSupport.h"

using namespace RakNet;
using namespace reltest;

namespace {

// Times are in microseconds, so this is one millisecond.
constexpr uint64_t kMs = 1000;

// Feeds one message per data datagram, numbering datagrams from 0.
struct Feeder {
    Endpoint& e;
    // Tests set this directly to skip datagram numbers and so create gaps.
    uint32_t datagram = 0;
    uint64_t at = Endpoint::kStart + kMs;

    // Each message arrives one millisecond after the one before. What the endpoint answers right
    // away is discarded, so tests look at Update or the layer's state instead.
    void Message(const MessageSpec& m) { e.Receive(DataDatagram(datagram++, EncodeMessage(m)), at += kMs); }
};

// The reliable number counts across channels and feeds the duplicate filter, while the ordering
// index counts within one channel; tests vary the two independently. The tag is the one payload
// byte.
MessageSpec Ordered(uint32_t number, uint32_t orderingIndex, uint8_t channel, uint8_t tag) {
    MessageSpec m{RELIABLE_ORDERED, {tag}};
    m.reliableNumber = number;
    m.orderingIndex = orderingIndex;
    m.channel = channel;
    return m;
}

// Pieces of one message share id and count, but each needs its own reliable number, or the
// duplicate filter would drop it.
MessageSpec Piece(uint32_t number, uint16_t id, uint32_t index, uint32_t count, Bytes payload) {
    MessageSpec m{RELIABLE, std::move(payload)};
    m.reliableNumber = number;
    m.split = true;
    m.splitId = id;
    m.splitIndex = index;
    m.splitCount = count;
    return m;
}

// Empties the endpoint's queue, so a second call returns only what has arrived since.
std::vector<Bytes> Payloads(Endpoint& e) {
    std::vector<Bytes> out;
    for (Received& r : e.Drain()) out.push_back(std::move(r.data));
    return out;
}

}  // namespace

TEST(ReliabilityReceive, GapInDatagramNumbersIsReportedAsNak) {
    Endpoint b;
    Feeder f{b};
    // Datagrams 0 to 6 arrive, then number 10, which leaves 7 to 9 missing.
    for (int i = 0; i < 7; ++i) f.Message({UNRELIABLE, {1}});
    f.datagram = 10;
    f.Message({UNRELIABLE, {2}});
    const auto& naks = ReliabilityLayerTestAccess::Naks(b.layer);
    ASSERT_EQ(naks.Size(), 1u);
    EXPECT_EQ(naks[0].minIndex.val, 7u);
    EXPECT_EQ(naks[0].maxIndex.val, 9u);

    auto sent = b.Update(f.at + kMs);
    // Acknowledgements and NAKs travel in separate datagrams, acknowledgements first.
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_TRUE(IsAck(sent[0]));
    EXPECT_EQ(ParseRanges(sent[0]), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 6}, {10, 10}}));
    ASSERT_TRUE(IsNak(sent[1]));
    EXPECT_EQ(ParseRanges(sent[1]), (std::vector<std::pair<uint32_t, uint32_t>>{{7, 9}}));
}

TEST(ReliabilityReceive, DatagramFarAheadIsIgnoredEntirely) {
    Endpoint b;
    Feeder f{b};
    f.Message({UNRELIABLE, {1}});
    // The next expected number is 1. A jump this large is neither delivered nor acknowledged, and
    // it does not report the numbers between as missing.
    f.datagram = 60'000;
    f.Message({UNRELIABLE, {2}});
    EXPECT_EQ(Payloads(b), (std::vector<Bytes>{{1}}));
    EXPECT_EQ(ReliabilityLayerTestAccess::Acks(b.layer).Size(), 1u);
    EXPECT_EQ(ReliabilityLayerTestAccess::NakRanges(b.layer), 0u);
}

TEST(ReliabilityReceive, ManyAcknowledgementsGoOutIn285RangeDatagrams) {
    Endpoint b;
    // The 400 even numbers have no neighbours, so each stays a range of its own: 285 go into the
    // first datagram and 115 into the second.
    for (uint32_t n = 0; n < 800; n += 2) ReliabilityLayerTestAccess::AcksMutable(b.layer).Insert(n);
    auto sent = b.Update(Endpoint::kStart + kMs);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(ParseRanges(sent[0]).size(), 285u);
    EXPECT_EQ(ParseRanges(sent[1]).size(), 115u);
}

TEST(ReliabilityReceive, DuplicateDatagramIsAcknowledgedButItsReliableMessagesDropped) {
    Endpoint b;
    Bytes messages = EncodeMessage({RELIABLE, {1}, 0});
    const Bytes unreliable = EncodeMessage({UNRELIABLE, {2}});
    messages.insert(messages.end(), unreliable.begin(), unreliable.end());
    const Bytes datagram = DataDatagram(0, messages);
    b.Receive(datagram, Endpoint::kStart + kMs);
    b.Receive(datagram, Endpoint::kStart + 2 * kMs);
    // An unreliable message has no reliable number to check, so the repeated datagram delivers it
    // again, while the reliable one is filtered out and its single byte is counted as ignored.
    EXPECT_EQ(Payloads(b), (std::vector<Bytes>{{1}, {2}, {2}}));
    auto sent = b.Update(Endpoint::kStart + 3 * kMs);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ParseRanges(sent[0]), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}}));
    RakNetStatistics st;
    b.layer.GetStatistics(&st);
    EXPECT_EQ(st.runningTotal[USER_MESSAGE_BYTES_RECEIVED_IGNORED], 1u);
}

TEST(ReliabilityReceive, DuplicateFilterFillsHoles) {
    Endpoint b;
    Feeder f{b};
    f.Message({RELIABLE, {0}, 0});
    // The base is the lowest reliable number not received yet.
    EXPECT_EQ(ReliabilityLayerTestAccess::ReceivedBase(b.layer).val, 1u);
    f.Message({RELIABLE, {2}, 2});
    EXPECT_EQ(ReliabilityLayerTestAccess::ReceivedBase(b.layer).val, 1u);
    // The queue covers the numbers from the base on: the missing 1 and the received 2.
    EXPECT_EQ(ReliabilityLayerTestAccess::HoleQueueSize(b.layer), 2u);
    f.Message({RELIABLE, {2}, 2});  // duplicate inside the window
    // Filling the hole moves the base past 2 as well, straight to 3.
    f.Message({RELIABLE, {1}, 1});
    EXPECT_EQ(ReliabilityLayerTestAccess::ReceivedBase(b.layer).val, 3u);
    f.Message({RELIABLE, {0}, 0});  // duplicate behind the window
    // Plain reliable messages are handed over as they arrive, so 2 comes before 1.
    EXPECT_EQ(Payloads(b), (std::vector<Bytes>{{0}, {2}, {1}}));
}

TEST(ReliabilityReceive, OrderedMessagesWaitForTheirTurnPerChannel) {
    Endpoint b;
    Feeder f{b};
    f.Message(Ordered(0, 0, 2, 'a'));
    f.Message(Ordered(1, 1, 2, 'b'));
    f.Message(Ordered(2, 2, 2, 'c'));
    // Drains the first three messages, so the later checks see new deliveries only.
    Payloads(b);
    // Channel 2 expects index 3 next, so index 5 is held in its heap until 3 and 4 have come.
    f.Message(Ordered(5, 5, 2, 'f'));
    f.Message(Ordered(6, 0, 3, 'x'));  // another channel is not held up
    EXPECT_EQ(Payloads(b), (std::vector<Bytes>{{'x'}}));
    EXPECT_EQ(ReliabilityLayerTestAccess::OrderingHeapSize(b.layer, 2), 1u);
    f.Message(Ordered(3, 3, 2, 'd'));
    f.Message(Ordered(4, 4, 2, 'e'));
    EXPECT_EQ(Payloads(b), (std::vector<Bytes>{{'d'}, {'e'}, {'f'}}));
    // The reliable number 7 is new, so the message passes the duplicate filter and is dropped only
    // because ordering index 1 lies behind the channel's position.
    f.Message(Ordered(7, 1, 2, 'z'));  // behind: dropped
    EXPECT_TRUE(Payloads(b).empty());
}

TEST(ReliabilityReceive, SequencedMessagesNeverGoBackwards) {
    Endpoint b;
    Feeder f{b};
    // The first message is delivered although 0 to 6 are missing, since sequencing does not wait.
    // The 5 is older than the 7 and is dropped.
    for (uint32_t seq : {7u, 5u, 8u}) {
        MessageSpec m{UNRELIABLE_SEQUENCED, {static_cast<uint8_t>(seq)}};
        m.sequencingIndex = seq;
        f.Message(m);
    }
    EXPECT_EQ(Payloads(b), (std::vector<Bytes>{{7}, {8}}));
}

TEST(ReliabilityReceive, MalformedAcknowledgementsStopWithoutHarm) {
    Endpoint a;
    // One byte of reliable data stays in the resend list until datagram 0 is acknowledged, so a
    // size of 1 shows that a case below acknowledged nothing. The overlapping list covers datagram
    // 0 in its first range and still must not release it.
    a.Send({1}, RELIABLE);
    a.Update(Endpoint::kStart + kMs);
    struct Case {
        const char* name;
        Bytes datagram;
    } cases[] = {
        {"truncated count", {0xC0, 0x01}},
        {"truncated range", {0xC0, 0x01, 0x00, 0x00, 0x00}},
        {"reversed", AckDatagram({{5, 2}})},
        {"overlapping", AckDatagram({{0, 3}, {2, 4}})},
        {"ends at the last number", AckDatagram({{0xFFFFF0, 0xFFFFFF}})},
        {"beyond history", AckDatagram({{100, 200}})},
        {"nak beyond history", NakDatagram({{100, 0xFFFFFE}})},
        {"invalid first bit", {0x40, 0x00, 0x00}},
        {"too short", {0xC0, 0x00}},
    };
    for (const Case& c : cases) {
        a.Receive(c.datagram, Endpoint::kStart + 2 * kMs);
        EXPECT_EQ(a.layer.GetResendListDataSize(), 1u) << c.name;
    }
    // A valid acknowledgement still works after all the bad ones.
    a.Receive(AckDatagram({{0, 0}}), Endpoint::kStart + 3 * kMs);
    EXPECT_EQ(a.layer.GetResendListDataSize(), 0u);
}

TEST(ReliabilityReceive, SplitPiecesAreRebuiltInIndexOrder) {
    Endpoint b;
    // The interval is larger than the number of pieces, so no progress messages mix with the
    // result.
    b.layer.SetSplitMessageProgressInterval(100);
    Feeder f{b};
    // The pieces arrive in the order 2, 0, 1, and the first to come is the shorter last piece.
    f.Message(Piece(0, 9, 2, 3, {7, 8}));
    f.Message(Piece(1, 9, 0, 3, {1, 2, 3}));
    EXPECT_TRUE(Payloads(b).empty());
    f.Message(Piece(2, 9, 1, 3, {4, 5, 6}));
    auto got = b.Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(got[0].bits, 64u);
    // The state kept for the split message is freed once it is complete.
    EXPECT_EQ(ReliabilityLayerTestAccess::SplitChannels(b.layer), 0u);
}

TEST(ReliabilityReceive, SplitMessageFromInconsistentPiecesIsDropped) {
    struct Case {
        const char* name;
        // The repeated index has a new reliable number, so the duplicate filter lets it through
        // and reassembly itself has to deal with it.
        std::vector<MessageSpec> pieces;
    } cases[] = {
        {"index twice", {Piece(0, 1, 0, 3, {1}), Piece(1, 1, 0, 3, {2}), Piece(2, 1, 1, 3, {3}),
                         Piece(3, 1, 2, 3, {4})}},
        {"counts disagree", {Piece(0, 1, 0, 3, {1}), Piece(1, 1, 1, 2, {2}), Piece(2, 1, 2, 3, {3})}},
    };
    for (const Case& c : cases) {
        Endpoint b;
        Feeder f{b};
        for (const MessageSpec& m : c.pieces) f.Message(m);
        // Each piece holds one byte, so a message rebuilt from three pieces would be 3 bytes long.
        for (const Bytes& p : Payloads(b)) EXPECT_NE(p.size(), 3u) << c.name;
        EXPECT_FALSE(b.layer.IsDeadConnection()) << c.name;
    }
}

TEST(ReliabilityReceive, ProgressIsReportedEveryIntervalPieces) {
    Endpoint b;
    b.layer.SetSplitMessageProgressInterval(100);
    Feeder f{b};
    for (uint32_t i = 0; i < 250; ++i) f.Message(Piece(i, 4, i, 250, {static_cast<uint8_t>(i), 0xAA}));
    auto got = b.Drain();
    // 250 pieces at an interval of 100 give reports after 100 and 200 pieces, then the finished
    // message.
    ASSERT_EQ(got.size(), 3u);
    for (int k = 0; k < 2; ++k) {
        const Bytes& r = got[k].data;
        // One id byte, three 4-byte values (pieces received, total pieces, piece size in bytes)
        // and the 2 bytes of the first piece: 1 + 12 + 2 = 15.
        ASSERT_EQ(r.size(), 15u);
        EXPECT_EQ(r[0], ID_DOWNLOAD_PROGRESS);
        EXPECT_EQ(Le(r, 1, 4), 100u * (k + 1));
        EXPECT_EQ(Le(r, 5, 4), 250u);
        EXPECT_EQ(Le(r, 9, 4), 2u);
        EXPECT_EQ(Bytes(r.begin() + 13, r.end()), (Bytes{0, 0xAA}));
    }
    EXPECT_EQ(got[2].data.size(), 500u);
}

TEST(ReliabilityReceive, HostilePeerIsDisconnectedAtTheLimits) {
    struct Case {
        const char* name;
        std::function<void(Feeder&)> attack;
    } cases[] = {
        {"reliable number far ahead",
         [](Feeder& f) { f.Message({RELIABLE, {1}, ReliabilityLayer::kMaxReceiveHole + 1}); }},
        {"ordering heap overflow",
         [](Feeder& f) {
             // The inclusive bound sends one message more than the heap may hold. The channel
             // still expects ordering index 0, so each of them has to wait.
             for (uint32_t i = 0; i <= ReliabilityLayer::kMaxOrderingHeapEntries; ++i) {
                 MessageSpec m{UNRELIABLE_SEQUENCED, {1}};
                 m.orderingIndex = 1;  // index 0 never arrives
                 m.sequencingIndex = i;
                 f.Message(m);
             }
         }},
        {"too many split messages",
         [](Feeder& f) {
             // Again one more than the limit. Each id announces two pieces but sends one, so no
             // split message completes and frees its place.
             for (uint32_t i = 0; i <= ReliabilityLayer::kMaxSplitChannels; ++i)
                 f.Message(Piece(i, static_cast<uint16_t>(i), 0, 2, {1}));
         }},
        {"too many split bytes",
         [](Feeder& f) {
             // Each announces the most pieces; their index tables alone add up.
             for (uint32_t i = 0; i < 400; ++i)
                 f.Message(Piece(i, static_cast<uint16_t>(i), 0, ReliabilityLayer::kMaxSplitPacketCount, {1}));
         }},
    };
    for (const Case& c : cases) {
        // A fresh endpoint for each case, because a dead connection stays out of the next one.
        Endpoint b;
        Feeder f{b};
        c.attack(f);
        EXPECT_TRUE(b.layer.IsDeadConnection()) << c.name;
    }
}

TEST(ReliabilityReceive, StaleSplitMessagesExpire) {
    Endpoint b;
    Feeder f{b};
    f.Message(Piece(0, 1, 0, 2, {1}));
    ASSERT_EQ(ReliabilityLayerTestAccess::SplitChannels(b.layer), 1u);
    b.Update(f.at + 30'000 * kMs);
    // After 30 seconds without a new piece the unfinished message is still kept; after 61 it is
    // gone. The expiry frees the memory without ending the connection.
    EXPECT_EQ(ReliabilityLayerTestAccess::SplitChannels(b.layer), 1u);
    b.Update(f.at + 61'000 * kMs);
    EXPECT_EQ(ReliabilityLayerTestAccess::SplitChannels(b.layer), 0u);
    EXPECT_FALSE(b.layer.IsDeadConnection());
}
