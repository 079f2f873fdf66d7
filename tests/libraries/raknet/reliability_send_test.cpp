// Outgoing half of the reliability layer, seen on the wire: what leaves in
// which order, resends, receipts, limits and splitting.

#include <gtest/gtest.h>

#include "ReliabilityTestSupport.h"

using namespace RakNet;
using namespace reltest;

namespace {

// The layer's clock runs in microseconds, so this factor turns milliseconds into clock units.
// Time-outs given to the layer, such as SetTimeoutTime(5000), are plain milliseconds and must not
// be multiplied by it.
constexpr uint64_t kMs = 1000;

// Flattens the datagrams into one list in wire order: datagram by datagram, then message by
// message. ACK and NAK datagrams are skipped, so the size of the result counts messages alone.
std::vector<WireMessage> AllMessages(const std::vector<Bytes>& datagrams) {
    std::vector<WireMessage> all;
    for (const Bytes& d : datagrams) {
        if (!IsData(d)) continue;
        for (WireMessage& m : ParseData(d)) all.push_back(std::move(m));
    }
    return all;
}

// Acknowledges every data datagram in the list on behalf of the remote side.
void AckAll(Endpoint& e, const std::vector<Bytes>& datagrams, uint64_t at) {
    // The range list merges neighbouring numbers, so data datagrams 4, 5 and 6 go into the ACK as
    // the single range {4, 6}. A list without data datagrams still delivers an ACK, one with no
    // ranges.
    DataStructures::RangeList seen;
    for (const Bytes& d : datagrams) {
        uint32_t n = 0;
        if (!IsData(d)) continue;
        ParseData(d, &n);
        seen.Insert(n);
    }
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (size_t i = 0; i < seen.Size(); ++i) ranges.emplace_back(seen[i].minIndex.val, seen[i].maxIndex.val);
    e.Receive(AckDatagram(ranges), at);
}

}  // namespace

TEST(ReliabilitySend, ReliableOrderedMessageLeavesAsTheExpectedBytes) {
    Endpoint a;
    const Bytes payload = {10, 11, 12, 13, 14, 15, 16, 17};
    // Two identical messages on channel 5 show which bytes change per message: the two expected
    // records below differ in just two bytes, which go from 0 to 1 for the second message.
    for (int i = 0; i < 2; ++i) a.Send(payload, RELIABLE_ORDERED, HIGH_PRIORITY, 5);
    auto sent = a.Update(Endpoint::kStart + kMs);
    ASSERT_EQ(sent.size(), 1u);
    const Bytes expected = {0x84, 0x00, 0x00, 0x00,                                 // slow start, datagram 0
                            0x60, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 10, 11, 12, 13, 14, 15, 16, 17,
                            0x60, 0x40, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x05, 10, 11, 12, 13, 14, 15, 16, 17};
    EXPECT_EQ(sent[0], expected);
    // The same time again does nothing at all.
    a.Send(payload, RELIABLE);
    EXPECT_TRUE(a.Update(Endpoint::kStart + kMs).empty());
}

TEST(ReliabilitySend, PriorityWeightsAndOrderOnTheWire) {
    Endpoint a;
    for (uint8_t i = 0; i < 10; ++i) a.Send({i}, UNRELIABLE, LOW_PRIORITY);
    // The weights start at 27, which the first two messages share, and then climb by 35 each.
    // Because of that tie the heap has to return those two in push order, or the payload loop at
    // the end would find 0 and 1 swapped.
    EXPECT_EQ(ReliabilityLayerTestAccess::SendHeapWeightsInPushOrder(a.layer),
              (std::vector<uint64_t>{27, 27, 62, 97, 132, 167, 202, 237, 272, 307}));
    a.Send({0xEE}, UNRELIABLE, HIGH_PRIORITY);
    // The smallest weight leaves first. The high-priority message gets 9, below the 27 at the
    // front, so it overtakes all ten although it was pushed last.
    EXPECT_EQ(ReliabilityLayerTestAccess::SendHeapWeightsInPopOrder(a.layer).front(), 9u);

    auto messages = AllMessages(a.Update(Endpoint::kStart + kMs));
    ASSERT_EQ(messages.size(), 11u);
    EXPECT_EQ(messages[0].payload, Bytes{0xEE});
    for (uint8_t i = 0; i < 10; ++i) EXPECT_EQ(messages[1 + i].payload, Bytes{i});
}

TEST(ReliabilitySend, OutOfRangeArgumentsAreReplacedAndEmptyMessagesRefused) {
    Endpoint a;
    EXPECT_FALSE(a.layer.Send(std::make_shared<BitStream>(), HIGH_PRIORITY, RELIABLE, 0, 1492, a.now, 0));
    EXPECT_FALSE(a.layer.Send(nullptr, HIGH_PRIORITY, RELIABLE, 0, 1492, a.now, 0));
    EXPECT_TRUE(a.layer.Send(MakeMessage({1}), static_cast<PacketPriority>(9), static_cast<PacketReliability>(12), 40,
                             1492, a.now, 0));
    auto messages = AllMessages(a.Update(Endpoint::kStart + kMs));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].reliability, RELIABLE);
    RakNetStatistics st;
    a.layer.GetStatistics(&st);
    EXPECT_EQ(st.runningTotal[USER_MESSAGE_BYTES_PUSHED], 1u);
}

TEST(ReliabilitySend, UnacknowledgedMessageIsResentAfterItsTimeoutAndNotAfterAnAck) {
    Endpoint a;
    a.Send(Pattern(20), RELIABLE);
    uint64_t t = Endpoint::kStart + kMs;
    auto first = a.Update(t);
    ASSERT_EQ(first.size(), 1u);
    // Before any round-trip sample the timeout is two seconds.
    EXPECT_TRUE(a.Update(t + 1999 * kMs).empty());
    auto again = a.Update(t + 2001 * kMs);
    ASSERT_EQ(again.size(), 1u);
    uint32_t number = 0;
    auto resent = ParseData(again[0], &number);
    // A resend travels in a fresh datagram, number 1, while the message keeps reliable number 0.
    // The receiver can thus recognise a duplicate, and each datagram can be acknowledged on its
    // own.
    EXPECT_EQ(number, 1u);
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(resent[0].reliableNumber, 0u);
    EXPECT_EQ(a.layer.GetResendListDataSize(), 1u);

    // Only the second datagram is acknowledged. That is enough to settle the message, because
    // either copy arriving means the peer has it.
    AckAll(a, again, t + 2100 * kMs);
    EXPECT_EQ(a.layer.GetResendListDataSize(), 0u);
    EXPECT_FALSE(a.layer.IsOutgoingDataWaiting());
    EXPECT_TRUE(a.Update(t + 9000 * kMs).empty());

    RakNetStatistics st;
    a.layer.GetStatistics(&st);
    EXPECT_EQ(st.runningTotal[USER_MESSAGE_BYTES_SENT], 20u);
    EXPECT_EQ(st.runningTotal[USER_MESSAGE_BYTES_RESENT], 20u);
    // 20 bytes were sent for the first time and 20 were resent, so half of the 40 payload bytes
    // that left count as loss: 20 / 40 = 0.5.
    EXPECT_FLOAT_EQ(st.packetlossTotal, 0.5f);
}

TEST(ReliabilitySend, NakMakesTheMessageDueAtTheNextUpdate) {
    Endpoint a;
    a.Send(Pattern(5), RELIABLE);
    uint64_t t = Endpoint::kStart + kMs;
    ASSERT_EQ(a.Update(t).size(), 1u);
    a.Receive(NakDatagram({{0, 0}}), t + 10 * kMs);
    // Only 11 ms have passed since the send, far short of the two-second time-out, so the NAK
    // alone explains this resend.
    EXPECT_EQ(AllMessages(a.Update(t + 11 * kMs)).size(), 1u);
}

TEST(ReliabilitySend, AcknowledgementsAndNaksThatAlsoNameSettledDatagrams) {
    // `before` datagrams go out, each acknowledged at once; then message
    // `before` (in datagram `before`) waits. A peer may repeat old numbers
    // beside the new one (a resent acknowledgement, a wide range): a settled
    // datagram still in the history (the last 4097) changes nothing and the
    // rest counts; one older than the history ends that ACK or NAK.
    struct Case {
        const char* what;
        uint32_t before;
        bool nak;
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        bool counted;
    };
    // With 4120 settled datagrams the waiting one has number 4120, and the last 4097 numbers run
    // from 24 to 4120. Datagram 30 is therefore still known, while 0 and 20 lie before the history
    // and end the ACK or NAK that names them.
    const Case cases[] = {
        {"settled single, then the new one", 21, false, {{0, 0}, {21, 21}}, true},
        {"one range from the first datagram", 21, false, {{0, 21}}, true},
        {"settled range, then the new one", 21, false, {{3, 9}, {21, 21}}, true},
        {"NAK: settled single, then the new one", 21, true, {{0, 0}, {21, 21}}, true},
        {"NAK: one range from the first datagram", 21, true, {{0, 21}}, true},
        {"settled, still in the last 4097", 4120, false, {{30, 30}, {4120, 4120}}, true},
        {"older than the history ends the ACK", 4120, false, {{0, 0}, {4120, 4120}}, false},
        {"a range starting before the history ends the ACK", 4120, false, {{20, 4120}}, false},
        {"older than the history ends the NAK", 4120, true, {{0, 0}, {4120, 4120}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Endpoint a;
        uint64_t t = Endpoint::kStart + kMs;
        // One message per update and an ACK after each keep message and datagram numbers equal to
        // i, which the ranges in the table rely on. The payload byte wraps after 255, which does
        // no harm as it is not compared.
        for (uint32_t i = 0; i < c.before; ++i) {
            a.Send({static_cast<uint8_t>(i)}, RELIABLE);
            const auto sent = a.Update(t += kMs);
            ASSERT_EQ(sent.size(), 1u);
            AckAll(a, sent, t += kMs);
        }
        EXPECT_LE(ReliabilityLayerTestAccess::DatagramHistoryEntriesStored(a.layer), 1u)
            << "settled datagrams give up their storage";
        a.Send({0xEE}, RELIABLE);
        ASSERT_EQ(a.Update(t += kMs).size(), 1u);
        ASSERT_EQ(a.layer.GetResendListDataSize(), 1u);

        if (c.nak) {
            a.Receive(NakDatagram(c.ranges), t += kMs);
            const auto resent = AllMessages(a.Update(t += kMs));
            // This update comes two milliseconds after the send, so a resend can come only from
            // the NAK. A NAK that ended early at an old number leaves the message waiting, and
            // nothing goes out.
            ASSERT_EQ(resent.size(), c.counted ? 1u : 0u);
            if (c.counted) EXPECT_EQ(resent[0].reliableNumber, c.before);
        } else {
            a.Receive(AckDatagram(c.ranges), t += kMs);
            EXPECT_EQ(a.layer.GetResendListDataSize(), c.counted ? 0u : 1u);
        }
    }
}

TEST(ReliabilitySend, ReceiptsComeExactlyOnce) {
    Endpoint a;
    uint64_t t = Endpoint::kStart + kMs;
    // The last argument is the caller's receipt number. It comes back behind the receipt's
    // identifier byte as four bytes, lowest first: 0x11 gives 0x11, 0, 0, 0, which makes five
    // bytes or 40 bits in all.
    a.Send({1}, UNRELIABLE_WITH_ACK_RECEIPT, HIGH_PRIORITY, 0, 0x11);
    a.Send({2}, RELIABLE_WITH_ACK_RECEIPT, HIGH_PRIORITY, 0, 0x22);
    auto first = a.Update(t);
    ASSERT_EQ(first.size(), 1u);
    auto messages = ParseData(first[0]);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].reliability, UNRELIABLE);  // no message number on the wire
    EXPECT_EQ(messages[1].reliability, RELIABLE);

    AckAll(a, first, t + 50 * kMs);
    AckAll(a, first, t + 60 * kMs);
    auto receipts = a.Drain();
    ASSERT_EQ(receipts.size(), 2u);
    EXPECT_EQ(receipts[0].data, (Bytes{ID_SND_RECEIPT_ACKED, 0x11, 0, 0, 0}));
    EXPECT_EQ(receipts[0].bits, 40u);
    EXPECT_EQ(receipts[1].data, (Bytes{ID_SND_RECEIPT_ACKED, 0x22, 0, 0, 0}));

    // Unacknowledged: a loss receipt once the deadline passes, and only once.
    a.Send({3}, UNRELIABLE_WITH_ACK_RECEIPT, HIGH_PRIORITY, 0, 0x33);
    a.Update(t + 100 * kMs);
    a.Update(t + 3000 * kMs);
    a.Update(t + 6000 * kMs);
    receipts = a.Drain();
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].data, (Bytes{ID_SND_RECEIPT_LOSS, 0x33, 0, 0, 0}));
}

TEST(ReliabilitySend, NothingNewLeavesWith4096ReliableMessagesUnacknowledged) {
    Endpoint a;
    for (int i = 0; i < 20000; ++i) a.Send({static_cast<uint8_t>(i)}, RELIABLE);
    uint64_t now = Endpoint::kStart;
    // Grow the window by acknowledging everything for a few rounds.
    for (int round = 0; round < 5; ++round) {
        auto sent = a.Update(now += 10 * kMs);
        AckAll(a, sent, now + kMs);
    }
    // Then stop acknowledging: the table of unacknowledged messages fills up.
    std::vector<Bytes> unacked;
    for (int i = 0; i < 50 && a.layer.GetResendListDataSize() < 4096; ++i) {
        auto sent = a.Update(now += 10 * kMs);
        unacked.insert(unacked.end(), sent.begin(), sent.end());
    }
    ASSERT_EQ(a.layer.GetResendListDataSize(), 4096u);

    a.Send({0xEE, 0xEE}, UNRELIABLE, IMMEDIATE_PRIORITY);
    // Not even immediate priority gets a new message out while the table is full. The loop checks
    // payloads rather than an empty result because resends may still leave.
    for (const WireMessage& m : AllMessages(a.Update(now += 10 * kMs))) EXPECT_NE(m.payload, (Bytes{0xEE, 0xEE}));
    EXPECT_EQ(a.layer.GetResendListDataSize(), 4096u);

    // One acknowledged datagram takes its messages out of the table; this frees room and lets the
    // waiting message leave at the next update.
    AckAll(a, {unacked.front()}, now + kMs);
    bool left = false;
    for (const WireMessage& m : AllMessages(a.Update(now += 10 * kMs))) left |= m.payload == Bytes{0xEE, 0xEE};
    EXPECT_TRUE(left);
}

TEST(ReliabilitySend, UnsentUnreliableMessagesAreCulledAfterTheirTimeout) {
    const uint64_t t = Endpoint::kStart;
    Endpoint a;
    a.layer.SetUnreliableTimeout(1000);
    a.Send({0x77}, UNRELIABLE, LOW_PRIORITY);
    a.Send({0x78}, UNRELIABLE_SEQUENCED, LOW_PRIORITY);
    a.Send({0x79}, RELIABLE, LOW_PRIORITY);
    // At 1500 ms the two unreliable messages have outlived the 1000 ms limit and are dropped
    // before sending starts; the reliable one has no such limit and leaves alone.
    auto messages = AllMessages(a.Update(t + 1500 * kMs));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].payload, Bytes{0x79});
    RakNetStatistics st;
    a.layer.GetStatistics(&st);
    EXPECT_EQ(st.messageInSendBuffer[LOW_PRIORITY], 0u);
    EXPECT_EQ(st.bytesInSendBuffer[LOW_PRIORITY], 0.0);

    // Culls run every half time-out, so a message slightly older than the
    // time-out can still leave between two culls.
    Endpoint b;
    b.layer.SetUnreliableTimeout(1000);
    b.Update(t + kMs);
    b.Send({0x80}, UNRELIABLE);
    EXPECT_EQ(AllMessages(b.Update(t + 1102 * kMs)).size(), 1u);
}

TEST(ReliabilitySend, SilenceWithUnacknowledgedDataKillsTheConnection) {
    Endpoint a;
    a.layer.SetTimeoutTime(5000);
    uint64_t now = Endpoint::kStart;
    EXPECT_TRUE(a.Update(now + 60'000 * kMs).empty());
    EXPECT_FALSE(a.layer.IsDeadConnection());  // nothing waits for acknowledgement

    Endpoint b;
    b.layer.SetTimeoutTime(5000);
    b.Send({1}, RELIABLE);
    b.Update(now + kMs);
    // This is 4999 ms after the send and still in time; the next update, at 5001 ms, is not.
    // Whatever the layer itself resends meanwhile does not push the deadline back, as it says
    // nothing about the peer.
    b.Update(now + 5000 * kMs);
    EXPECT_FALSE(b.layer.IsDeadConnection());
    b.Update(now + 5002 * kMs);
    EXPECT_TRUE(b.layer.IsDeadConnection());
    EXPECT_TRUE(b.layer.AckTimeout(static_cast<uint32_t>((now + 5002 * kMs) / 1000)));
    // An arrival stamped a little after the cycle's clock is no time-out.
    EXPECT_FALSE(b.layer.AckTimeout(static_cast<uint32_t>(now / 1000) - 500));
}

TEST(ReliabilitySend, LargeMessagesAreSplitIntoBlocksOfTheProtectedMtu) {
    struct Case {
        uint32_t bits;
        // A block holds 1410 bytes, or 11280 bits; 3000 bytes give 1410 + 1410 + 180. No pieces
        // means the message stays whole. A last piece keeps its odd bits (16005 - 11280 = 4725),
        // but one that needs all 1410 bytes goes as 11280 bits, as with 22557, where 11277 are
        // left.
        std::vector<uint32_t> pieceBits;
    } cases[] = {
        {3000 * 8, {11280, 11280, 1440}},
        {1410 * 8, {}},
        {1411 * 8, {11280, 8}},
        {16005, {11280, 4725}},
        {22557, {11280, 11280}},
    };
    for (const Case& c : cases) {
        Endpoint a;
        auto stream = std::make_shared<BitStream>();
        Bytes payload = Pattern((c.bits + 7) / 8, 3);
        stream->WriteBits(payload.data(), c.bits, false);
        a.layer.Send(stream, HIGH_PRIORITY, UNRELIABLE, 0, 1492, a.now, 0);
        std::vector<WireMessage> messages;
        // The congestion window opens as datagrams are acknowledged, so the pieces may need
        // several rounds. The floor of one covers the unsplit case, whose empty piece list still
        // stands for one message.
        for (int i = 1; i < 50 && messages.size() < std::max<size_t>(1, c.pieceBits.size()); ++i) {
            auto sent = a.Update(Endpoint::kStart + i * 10 * kMs);
            AckAll(a, sent, Endpoint::kStart + i * 10 * kMs + kMs);
            for (WireMessage& m : AllMessages(sent)) messages.push_back(std::move(m));
        }
        if (c.pieceBits.empty()) {
            ASSERT_EQ(messages.size(), 1u) << c.bits;
            EXPECT_FALSE(messages[0].split);
            EXPECT_EQ(messages[0].reliability, UNRELIABLE);
            continue;
        }
        ASSERT_EQ(messages.size(), c.pieceBits.size()) << c.bits;
        for (size_t i = 0; i < messages.size(); ++i) {
            EXPECT_TRUE(messages[i].split);
            EXPECT_EQ(messages[i].reliability, RELIABLE) << "unreliable messages travel reliably when split";
            EXPECT_EQ(messages[i].splitIndex, i);
            EXPECT_EQ(messages[i].splitCount, c.pieceBits.size());
            EXPECT_EQ(messages[i].bitLength, c.pieceBits[i]) << c.bits << " piece " << i;
            EXPECT_EQ(messages[i].reliableNumber, i);
        }
    }
}

TEST(ReliabilitySend, ThreadedSendHandsOverAChainOf63AndStartsAnother) {
    Endpoint a;
    a.layer.SetUseThreadedSend(true);
    // 71 acknowledgement datagrams of at most 285 ranges each.
    for (uint32_t n = 0; n < 40'000; n += 2) ReliabilityLayerTestAccess::AcksMutable(a.layer).Insert(n);
    // Only even numbers were inserted, so no two merge and 20,000 ranges remain. At 285 to a
    // datagram that makes 70 full ones and a last one with 50.
    auto direct = a.Update(Endpoint::kStart + kMs);
    EXPECT_EQ(direct.size(), 63u);  // the first full chain went to the send threads
    EXPECT_EQ(a.chain.count, 8u);
    SendToThread::ProcessBlock(a.chain.Take());
    auto rest = a.socket.TakeSent();
    ASSERT_EQ(rest.size(), 8u);
    EXPECT_TRUE(IsAck(rest.back()));
    EXPECT_EQ(ParseRanges(rest.back()).size(), 20'000u - 70 * 285);

    RakNetStatistics st;
    a.layer.GetStatistics(&st);
    uint64_t bytes = 0;
    for (const Bytes& d : direct) bytes += d.size();
    for (const Bytes& d : rest) bytes += d.size();
    EXPECT_EQ(st.runningTotal[ACTUAL_BYTES_SENT], bytes + 71 * 11);  // protection added later by the send threads
}

TEST(ReliabilitySend, ResetKeepsOrStartsOverTheCounters) {
    Endpoint a;
    for (int i = 0; i < 3; ++i) a.Send({1}, RELIABLE_ORDERED, HIGH_PRIORITY, 1);
    a.Update(Endpoint::kStart + kMs);
    // Keeping the counters means that waiting messages are dropped but the numbering goes on:
    // three messages used 0 to 2, so the next one takes 3 as both its ordering and its reliable
    // number.
    a.layer.Reset(false, 1492, true, Endpoint::kStart + 2 * kMs);
    EXPECT_FALSE(a.layer.IsOutgoingDataWaiting());
    a.Send({2}, RELIABLE_ORDERED, HIGH_PRIORITY, 1);
    auto kept = AllMessages(a.Update(Endpoint::kStart + 3 * kMs));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].orderingIndex, 3u);
    EXPECT_EQ(kept[0].reliableNumber, 3u);

    a.layer.Reset(true, 1492, true, Endpoint::kStart + 4 * kMs);
    EXPECT_EQ(a.layer.GetCongestionControl().GetCwnd(), 1453.0);
    a.Send({3}, RELIABLE_ORDERED, HIGH_PRIORITY, 1);
    uint32_t number = 99;
    auto fresh = a.Update(Endpoint::kStart + 5 * kMs);
    ASSERT_EQ(fresh.size(), 1u);
    auto messages = ParseData(fresh[0], &number);
    EXPECT_EQ(number, 0u);
    EXPECT_EQ(messages[0].orderingIndex, 0u);
    EXPECT_EQ(messages[0].reliableNumber, 0u);
}
