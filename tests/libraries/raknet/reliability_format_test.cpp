// Byte layouts of connected datagrams: counters, datagram headers, message
// headers and acknowledgement range lists.

#include <gtest/gtest.h>

#include "ReliabilityTestSupport.h"
#include "raknet/DatagramHeaderFormat.h"
#include "raknet/RangeList.h"
#include "raknet/ReliabilityLayer.h"

using namespace RakNet;
using namespace reltest;

namespace {

// Copies from the start of the buffer whatever the read position is, and counts a partly filled
// last byte as a whole one, so the result is the full written layout.
Bytes StreamBytes(const BitStream& s) { return Bytes(s.GetData(), s.GetData() + s.GetNumberOfBytesUsed()); }

}  // namespace

TEST(Uint24, WrapAwareComparisons) {
    // Bit 23 of b - a, taken modulo 2^24, decides the order. For 5 and 3 the difference is
    // 0xFFFFFE, which has the bit set, so 5 is greater; for 0xFFFFFF and 0 it is 1, so 0xFFFFFF
    // counts as the earlier number.
    struct Case {
        uint32_t a, b;
        bool greater, less;
    } cases[] = {
        {5, 3, true, false},
        {3, 5, false, true},
        {7, 7, false, false},
        {0, 0xFFFFFF, true, false},  // 0 follows the last number
        {0xFFFFFF, 0, false, true},
        {0x800000, 0, true, false},  // exactly half way: b - a has bit 23 set
    };
    for (const Case& c : cases) {
        EXPECT_EQ(uint24_t::GreaterThan(c.a, c.b), c.greater) << c.a << " vs " << c.b;
        EXPECT_EQ(uint24_t::LessThan(c.a, c.b), c.less) << c.a << " vs " << c.b;
    }
    // The value is kept to 24 bits: 0xFFFFFF + 1 becomes 0, and 0 - 1 goes back to 0xFFFFFF.
    uint24_t n = 0xFFFFFF;
    ++n;
    EXPECT_EQ(n.val, 0u);
    EXPECT_EQ((n - 1).val, 0xFFFFFFu);
}

TEST(DatagramHeader, FirstByteAndNumber) {
    struct Case {
        DatagramHeaderFormat h;
        Bytes bytes;
    };
    // The two flags add 0x0C to the leading 0x80 bit, giving 0x8C. The number follows with its low
    // byte first, so 0x030201 is written as 01 02 03.
    DatagramHeaderFormat data;
    data.isContinuousSend = true;
    data.needsBAndAs = true;
    data.datagramNumber = 0x030201;
    DatagramHeaderFormat plain;
    plain.datagramNumber = 0xFFFFFF;
    // ACK adds 0x40 and NAK adds 0x20 to the 0x80 bit. Both headers are one byte long because no
    // datagram number follows.
    DatagramHeaderFormat ack;
    ack.isACK = true;
    DatagramHeaderFormat nak;
    nak.isNAK = true;
    const Case cases[] = {
        {data, {0x8C, 0x01, 0x02, 0x03}},
        {plain, {0x80, 0xFF, 0xFF, 0xFF}},
        {ack, {0xC0}},
        {nak, {0xA0}},
    };
    for (const Case& c : cases) {
        BitStream s;
        c.h.Serialize(&s);
        EXPECT_EQ(StreamBytes(s), c.bytes);
        DatagramHeaderFormat back;
        ASSERT_TRUE(back.Deserialize(&s));
        EXPECT_TRUE(back.isValid);
        EXPECT_EQ(back.isACK, c.h.isACK);
        EXPECT_EQ(back.isNAK, c.h.isNAK);
        EXPECT_FALSE(back.isPacketPair);
        // ACK and NAK headers do not carry these three fields, so comparing them makes sense for
        // data datagrams only.
        if (!c.h.isACK && !c.h.isNAK) {
            EXPECT_EQ(back.datagramNumber.val, c.h.datagramNumber.val);
            EXPECT_EQ(back.isContinuousSend, c.h.isContinuousSend);
            EXPECT_EQ(back.needsBAndAs, c.h.needsBAndAs);
        }
    }
}

TEST(DatagramHeader, AckWithAsAndTruncatedData) {
    // 0xE0 is 0x80 | 0x40 | 0x20. Once the ACK bit is set, 0x20 announces the AS value; without
    // the ACK bit the same 0x20 marks a NAK. The float is stored low byte first: 00 00 80 3F is
    // 0x3F800000.
    Bytes withAs = {0xE0, 0x00, 0x00, 0x80, 0x3F};  // AS = 1.0f
    // The false argument makes the stream read the vector's memory in place, so the vector must
    // outlive the stream.
    BitStream s(withAs.data(), static_cast<unsigned>(withAs.size()), false);
    DatagramHeaderFormat h;
    ASSERT_TRUE(h.Deserialize(&s));
    EXPECT_TRUE(h.isACK);
    EXPECT_TRUE(h.hasBAndAS);
    EXPECT_FLOAT_EQ(h.AS, 1.0f);

    // A data header needs three number bytes and only two are present, so reading must fail.
    Bytes shortData = {0x80, 0x01, 0x02};
    BitStream t(shortData.data(), static_cast<unsigned>(shortData.size()), false);
    EXPECT_FALSE(h.Deserialize(&t));
}

TEST(MessageHeader, ReliableOrderedOnChannelFiveIsWrittenExactly) {
    ReliabilityLayer layer;
    InternalPacket p;
    Bytes payload = {1, 2, 3, 4, 5, 6, 7, 8};
    p.data = payload.data();
    p.dataBitLength = 64;
    p.reliability = RELIABLE_ORDERED;
    p.reliableMessageNumber = 0x0A0B0C;
    p.orderingIndex = 0x010203;
    p.orderingChannel = 5;
    BitStream s;
    EXPECT_EQ(layer.WriteToBitStreamFromInternalPacket(s, &p), 18u * 8);
    // 0x60 is reliability 3 in the top three bits. 0x0040 is the payload length of 64 bits, high
    // byte first, while the message number and ordering index are low byte first. With the channel
    // byte that makes 10 header bytes before the 8 of payload.
    const Bytes expected = {0x60, 0x40, 0x00, 0x0C, 0x0B, 0x0A, 0x03, 0x02, 0x01, 0x05, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(StreamBytes(s), expected);
    // The vector owns the payload and is destroyed before p, which was declared earlier, so the
    // pointer is cleared while it is still valid.
    p.data = nullptr;
}

TEST(MessageHeader, ReceiptReliabilitiesTravelAsPlainOnes) {
    ReliabilityLayer layer;
    Bytes payload = {0xAB};
    // The top three bits carry 0, 2 and 3, the values of the plain reliabilities, so the receiver
    // cannot see that a receipt was asked for. The sizes are 3 + 1 bytes, then 3 more for the
    // reliable number, then 4 more for ordering index and channel.
    struct Case {
        PacketReliability r;
        uint8_t firstByte;
        size_t bytes;
    } cases[] = {
        {UNRELIABLE_WITH_ACK_RECEIPT, 0x00, 4},
        {RELIABLE_WITH_ACK_RECEIPT, 0x40, 7},
        {RELIABLE_ORDERED_WITH_ACK_RECEIPT, 0x60, 11},
    };
    for (const Case& c : cases) {
        InternalPacket p;
        p.data = payload.data();
        p.dataBitLength = 8;
        p.reliability = c.r;
        p.reliableMessageNumber = 1;
        BitStream s;
        layer.WriteToBitStreamFromInternalPacket(s, &p);
        Bytes b = StreamBytes(s);
        EXPECT_EQ(b.size(), c.bytes) << c.r;
        EXPECT_EQ(b[0], c.firstByte) << c.r;
        EXPECT_EQ(b.back(), 0xAB);
        p.data = nullptr;
    }
}

TEST(MessageHeader, LengthBitsPerReliability) {
    // Indexed by the reliability's numeric value. The base is 24 bits: one flag byte and a 16-bit
    // length. A reliable number adds 24, ordering index and channel add 32, and a sequencing index
    // adds 24, so reliable sequenced needs 24 + 24 + 32 + 24 = 104. The last three entries repeat
    // the plain kinds.
    const uint32_t expected[] = {24, 80, 48, 80, 104, 24, 48, 80};
    for (int r = 0; r < 8; ++r) {
        InternalPacket p;
        p.reliability = static_cast<PacketReliability>(r);
        EXPECT_EQ(ReliabilityLayer::GetMessageHeaderLengthBits(&p), expected[r]) << r;
        // A nonzero piece count marks the message as split, which adds 80 bits for count, id and
        // index.
        p.splitPacketCount = 2;
        EXPECT_EQ(ReliabilityLayer::GetMessageHeaderLengthBits(&p), expected[r] + 80) << r;
    }
    // The longest header is a split reliable sequenced one: 104 + 80.
    EXPECT_EQ(ReliabilityLayer::GetMaxMessageHeaderLengthBits(), 184u);
}

TEST(MessageHeader, ParsingRejectsBadHeadersAndStopsAtPadding) {
    ReliabilityLayer layer;
    // Channel, piece count and piece index sit at the highest values that are still accepted; the
    // table below goes one step past each of them.
    const Bytes good = EncodeMessage({RELIABLE_SEQUENCED, {9, 8, 7}, 0x123456, 0x11, 0x22, 31, true, 20972, 7, 20971});
    {
        Bytes d = good;
        d.insert(d.end(), {0, 0, 0});  // fewer than 4 bytes of padding
        BitStream s(d.data(), static_cast<unsigned>(d.size()), false);
        InternalPacket* p = layer.CreateInternalPacketFromBitStream(s, 5);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->reliability, RELIABLE_SEQUENCED);
        EXPECT_EQ(p->reliableMessageNumber.val, 0x123456u);
        EXPECT_EQ(p->orderingIndex.val, 0x11u);
        EXPECT_EQ(p->sequencingIndex.val, 0x22u);
        EXPECT_EQ(p->orderingChannel, 31);
        EXPECT_EQ(p->splitPacketCount, 20972u);
        EXPECT_EQ(p->splitPacketId, 7);
        EXPECT_EQ(p->splitPacketIndex, 20971u);
        EXPECT_EQ(p->creationTime, 5u);
        EXPECT_EQ(Bytes(p->data, p->data + 3), (Bytes{9, 8, 7}));
        // The smallest message is a 3-byte header and 1 byte of payload, so the three zero bytes
        // left over cannot hold another one and parsing ends here.
        EXPECT_EQ(layer.CreateInternalPacketFromBitStream(s, 5), nullptr);
        // The packet is given back to the layer that created it, after the last look at its data.
        ReliabilityLayerTestAccess::Release(layer, p);
    }
    struct Case {
        const char* name;
        MessageSpec spec;
    } rejected[] = {
        {"too many pieces", {RELIABLE, {1}, 0, 0, 0, 0, true, 20973, 0, 0}},
        {"index not below count", {RELIABLE, {1}, 0, 0, 0, 0, true, 3, 0, 3}},
        {"channel above 31", {RELIABLE_ORDERED, {1}, 0, 0, 0, 32}},
        {"empty payload", {UNRELIABLE, {}}},
    };
    for (const Case& c : rejected) {
        Bytes d = EncodeMessage(c.spec);
        BitStream s(d.data(), static_cast<unsigned>(d.size()), false);
        EXPECT_EQ(layer.CreateInternalPacketFromBitStream(s, 0), nullptr) << c.name;
    }
    Bytes truncated = EncodeMessage({UNRELIABLE, Pattern(10)});
    // The header still announces 80 payload bits but only 72 remain.
    truncated.resize(truncated.size() - 1);
    BitStream s(truncated.data(), static_cast<unsigned>(truncated.size()), false);
    EXPECT_EQ(layer.CreateInternalPacketFromBitStream(s, 0), nullptr);
}

TEST(RangeList, InsertMergesNeighbours) {
    DataStructures::RangeList list;
    // Leaves two ranges, 1-5 and 8-9. The 7 then extends the second one downwards, and the 6
    // touches both and joins them into 1-9.
    for (uint32_t n : {1, 2, 3, 4, 5, 8, 9}) list.Insert(n);
    ASSERT_EQ(list.Size(), 2u);
    list.Insert(7);
    ASSERT_EQ(list.Size(), 2u);
    EXPECT_EQ(list[1].minIndex.val, 7u);
    EXPECT_EQ(list[1].maxIndex.val, 9u);
    list.Insert(6);
    ASSERT_EQ(list.Size(), 1u);
    EXPECT_EQ(list[0].minIndex.val, 1u);
    EXPECT_EQ(list[0].maxIndex.val, 9u);
    // The 4 changes nothing, 20 opens a new range and 0 extends the first, leaving 0-9 and 20.
    list.Insert(4);  // already present
    list.Insert(20);
    list.Insert(0);
    ASSERT_EQ(list.Size(), 2u);
    EXPECT_EQ(list[0].minIndex.val, 0u);

    // No range runs across the wrap of the number space.
    DataStructures::RangeList wrap;
    wrap.Insert(0xFFFFFF);
    wrap.Insert(0);
    // Ranges are kept in plain numeric order, so 0 comes first although it follows 0xFFFFFF in the
    // number space.
    ASSERT_EQ(wrap.Size(), 2u);
    EXPECT_EQ(wrap[0].minIndex.val, 0u);
    EXPECT_EQ(wrap[1].minIndex.val, 0xFFFFFFu);
}

TEST(RangeList, SerializedBytes) {
    DataStructures::RangeList list;
    for (uint32_t n : {5, 6, 7, 0x010203}) list.Insert(n);
    BitStream s;
    // The returned size charges 32 bits per number: 16 for the count, 8 + 64 for the range 5-7 and
    // 8 + 32 for the single number. Only three bytes per number are written, so the stream holds
    // 13 bytes and not 16.
    EXPECT_EQ(list.Serialize(&s, 100000, true), 16u + 72 + 40);
    // After the two count bytes, each range starts with a byte that is 0 when both ends follow and
    // 1 when a single number stands for both.
    const Bytes expected = {0x02, 0x00, 0x00, 0x05, 0x00, 0x00, 0x07, 0x00, 0x00, 0x01, 0x03, 0x02, 0x01};
    EXPECT_EQ(StreamBytes(s), expected);
    // With true as the last argument, the ranges that were written are removed from the list.
    EXPECT_TRUE(list.IsEmpty());

    DataStructures::RangeList back;
    ASSERT_TRUE(back.Deserialize(&s));
    ASSERT_EQ(back.Size(), 2u);
    EXPECT_EQ(back[0].maxIndex.val, 7u);
    EXPECT_EQ(back[1].minIndex.val, 0x010203u);
}

TEST(RangeList, DeserializeRefusesOverlappingDecreasingAndReversed) {
    struct Case {
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        bool ok;
    } cases[] = {
        {{{5, 9}, {9, 12}}, false},
        {{{10, 12}, {5, 6}}, false},
        {{{9, 5}}, false},
        {{{5, 9}, {11, 12}}, true},
        {{}, true},
    };
    for (const Case& c : cases) {
        Bytes d = AckDatagram(c.ranges);
        d.erase(d.begin());  // the list alone
        BitStream s(d.data(), static_cast<unsigned>(d.size()), false);
        DataStructures::RangeList list;
        EXPECT_EQ(list.Deserialize(&s), c.ok) << c.ranges.size();
    }
    // The count promises two ranges, but the data ends after the single number 5.
    Bytes truncated = {0x02, 0x00, 0x01, 0x05, 0x00, 0x00};
    BitStream s(truncated.data(), static_cast<unsigned>(truncated.size()), false);
    DataStructures::RangeList list;
    EXPECT_FALSE(list.Deserialize(&s));
}

TEST(RangeList, OneAckDatagramOfAProtected1492ConnectionHoldsAtMost285Or159Ranges) {
    const uint32_t budget = 1433 * 8;
    struct Case {
        // Singles are charged 40 bits and pairs 72, plus 16 for the count. 159 pairs fill the
        // 11464 bits exactly. 285 singles take 11416; one more would fit, but a two-ended range
        // would not, and the expected count stops there.
        uint32_t stride, width;
        size_t taken;
    } cases[] = {{2, 1, 285}, {3, 2, 159}};
    for (const Case& c : cases) {
        DataStructures::RangeList list;
        // The stride is one more than the width, so a missing number separates neighbouring ranges
        // and they never merge: 0, 2, 4 or 0-1, 3-4.
        for (uint32_t r = 0; r < 400; ++r)
            for (uint32_t w = 0; w < c.width; ++w) list.Insert(r * c.stride + w);
        BitStream s;
        list.Serialize(&s, budget, true);
        EXPECT_EQ(Le(StreamBytes(s), 0, 2), c.taken);
        EXPECT_EQ(list.Size(), 400 - c.taken);
    }
}
