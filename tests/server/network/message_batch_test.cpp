// Message batching as the players receive it: the bytes of batch packet 135,
// when a batch is ended, and which messages may join one.

#include <gtest/gtest.h>

#include "SendPathFixture.h"

namespace {

using nettest::MessageId;
using nettest::QueueFixture;
using nettest::Sent;
using nettest::WriteMessage;
using server::OutgoingPacketInfo;

// The tests, except the last, write messages into the fixture's batch, flush its queue and compare
// what the recording sink got, byte for byte, with packets built by hand. Broadcast makes one
// message for everyone; EndAndFlush closes the batch before flushing, then returns the sends in
// the order the sink got them. Message and Entry rebuild the wire form independently of the
// batching code. The last test goes through the process-wide functions instead, and so has to set
// up and detach its own sink.
struct BatchFixture : QueueFixture {
  server::MessageBatch batch{queue};
  BatchFixture() : QueueFixture(64, 0) {}

  // A batchable message for everyone: header, then payloadBytes bytes.
  void Broadcast(std::uint16_t id, std::size_t payloadBytes = 0) {
    OutgoingPacketInfo* r = batch.Allocate();
    WriteMessage(*r, id, payloadBytes, static_cast<std::uint8_t>(id));
    // HIGH_PRIORITY differs on purpose from the MEDIUM_PRIORITY a batch goes out with, so the
    // tests can tell the batch's delivery from that of a message sent alone.
    r->Set(HIGH_PRIORITY, RELIABLE_ORDERED, 0, true, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
  }
  std::vector<Sent> EndAndFlush() {
    batch.End();
    Flush();
    return sink.Sends();
  }
};

// The header is 0xD2 and the identifier with its low byte first, so 0x1234 with 10 payload bytes
// gives D2 34 12, then 34 up to 3D. The payload has to follow the pattern Broadcast asks for,
// starting at the identifier's low byte.
std::vector<std::uint8_t> Message(std::uint16_t id, std::size_t payloadBytes) {
  std::vector<std::uint8_t> m{0xD2, static_cast<std::uint8_t>(id & 0xFF), static_cast<std::uint8_t>(id >> 8)};
  for (std::size_t i = 0; i < payloadBytes; ++i) m.push_back(static_cast<std::uint8_t>(id + i));
  return m;
}

// An entry is the message's length in bits as 16 bits, low byte first, then the message. For 200
// bytes that is 1600 bits, written as 40 06.
std::vector<std::uint8_t> Entry(const std::vector<std::uint8_t>& message) {
  const std::size_t bits = message.size() * 8;
  std::vector<std::uint8_t> e{static_cast<std::uint8_t>(bits & 0xFF), static_cast<std::uint8_t>(bits >> 8)};
  e.insert(e.end(), message.begin(), message.end());
  return e;
}

// A batch has a delivery of its own, whatever its messages asked for: to everyone, with no player
// excluded and no target list.
void ExpectBatchDelivery(const Sent& s) {
  EXPECT_EQ(s.priority, MEDIUM_PRIORITY);
  EXPECT_EQ(s.reliability, RELIABLE_ORDERED);
  EXPECT_EQ(s.channel, 0);
  EXPECT_TRUE(s.broadcast);
  EXPECT_EQ(s.guid, RakNet::UNASSIGNED_RAKNET_GUID.g);
  EXPECT_TRUE(s.address == RakNet::UNASSIGNED_SYSTEM_ADDRESS);
  EXPECT_TRUE(s.targets.empty());
}

TEST(MessageBatch, OneMessageGivesOnePacketOfIdLengthAndMessage) {
  BatchFixture f;
  f.batch.Start();
  f.Broadcast(0x1234, 10);  // a 13-byte message
  const auto sent = f.EndAndFlush();
  ASSERT_EQ(sent.size(), 1u);
  // 13 bytes are 104 bits, which leaves the high length byte 0. The whole packet is 1 + 2 + 13 =
  // 16 bytes.
  std::vector<std::uint8_t> expected{0x87, 13 * 8, 0};
  const auto m = Message(0x1234, 10);
  expected.insert(expected.end(), m.begin(), m.end());
  EXPECT_EQ(sent[0].bytes, expected);
  EXPECT_EQ(sent[0].bits, expected.size() * 8);
  ExpectBatchDelivery(sent[0]);
}

// Neither a batch without messages nor a record left unwritten may produce a packet holding just
// the batch identifier.
TEST(MessageBatch, EmptyBatchesSendNothing) {
  BatchFixture f;
  f.batch.Start();
  f.batch.End();
  f.batch.Start();
  f.batch.Allocate();  // a batched sender that writes nothing
  f.batch.End();
  f.batch.End();  // ending with no batch open
  f.Flush();
  EXPECT_EQ(f.sink.Count(), 0u);
}

TEST(MessageBatch, FourthMessageOf200BytesOpensTheNextBatch) {
  BatchFixture f;
  f.batch.Start();
  for (std::uint16_t id = 1; id <= 4; ++id) f.Broadcast(id, 197);  // 200-byte messages
  const auto sent = f.EndAndFlush();
  ASSERT_EQ(sent.size(), 2u);
  std::vector<std::uint8_t> first{0x87};
  for (std::uint16_t id = 1; id <= 3; ++id) {
    const auto e = Entry(Message(id, 197));
    first.insert(first.end(), e.begin(), e.end());
  }
  // Three entries of 202 bytes and the identifier make 607; a fourth would make 809. The test
  // shows that the size limit lies between the two, not its exact value.
  EXPECT_EQ(first.size(), 607u);
  EXPECT_EQ(sent[0].bytes, first);
  std::vector<std::uint8_t> second{0x87};
  const auto e = Entry(Message(4, 197));
  second.insert(second.end(), e.begin(), e.end());
  EXPECT_EQ(sent[1].bytes, second);
}

TEST(MessageBatch, StartingAgainSendsTheOpenBatchFirst) {
  BatchFixture f;
  f.batch.Start();
  f.Broadcast(1);
  // Starting again must close the open batch rather than drop or extend it, so message 1 leaves in
  // a packet of its own.
  f.batch.Start();
  f.Broadcast(2);
  const auto sent = f.EndAndFlush();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bytes, (std::vector<std::uint8_t>{0x87, 24, 0, 0xD2, 1, 0}));
  EXPECT_EQ(sent[1].bytes, (std::vector<std::uint8_t>{0x87, 24, 0, 0xD2, 2, 0}));
}

TEST(MessageBatch, MessageEndingInsideAByteIsPaddedToWholeBytes) {
  BatchFixture f;
  f.batch.Start();
  OutgoingPacketInfo* r = f.batch.Allocate();
  WriteMessage(*r, 3);
  r->stream->Write1();
  r->stream->Write0();
  r->stream->Write1();  // 27 bits
  // RELIABLE instead of RELIABLE_ORDERED does not keep a message for everyone out of the batch.
  r->Set(MEDIUM_PRIORITY, RELIABLE, 0, true, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
  f.Broadcast(4);
  const auto sent = f.EndAndFlush();
  ASSERT_EQ(sent.size(), 1u);
  // The bits 1, 0, 1 fill the top of the fourth byte, and zeros below them give 0xA0. The length
  // reads 32, not 27, so the next entry starts on a byte boundary.
  EXPECT_EQ(sent[0].bytes, (std::vector<std::uint8_t>{0x87, 32, 0, 0xD2, 3, 0, 0xA0, 24, 0, 0xD2, 4, 0}));
}

// A message for one player, a list of players or all but one must keep its
// delivery while a batch is open; only messages for everyone join.
TEST(MessageBatch, OnlyMessagesForEveryoneJoinTheBatch) {
  BatchFixture f;
  RakNet::SystemAddress excluded;
  excluded.SetPortHostOrder(4000);
  // Room for two 16-bit slots; the record below takes the pointer and a count, not the values.
  auto* list = reinterpret_cast<std::uint16_t*>(f.ring.Allocate(4));
  list[0] = 3;
  list[1] = 8;

  f.batch.Start();
  f.Broadcast(1, 2);
  {
    OutgoingPacketInfo* r = f.batch.Allocate();  // e.g. a player's own rotation
    WriteMessage(*r, 2, 1, 2);
    r->Set(MEDIUM_PRIORITY, RELIABLE_ORDERED, 0, false, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
    r->target.rakNetGuid.g = 77;
  }
  f.Broadcast(3, 2);
  {
    OutgoingPacketInfo* r = f.batch.Allocate();
    WriteMessage(*r, 4);
    r->Set(HIGH_PRIORITY, RELIABLE, 5, false, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
    r->recipients = list;
    r->recipientCount = 2;
  }
  {
    OutgoingPacketInfo* r = f.batch.Allocate();
    WriteMessage(*r, 5);
    // Broadcast together with a real address means everyone but that address, so the flag alone
    // does not qualify a message for the batch.
    r->Set(LOW_PRIORITY, RELIABLE_ORDERED, 0, true, excluded);
  }
  {
    OutgoingPacketInfo* r = f.batch.Allocate();  // written, but no delivery chosen
    WriteMessage(*r, 6);
  }
  const auto sent = f.EndAndFlush();
  // Three messages go alone and the batch comes last, because it is queued when it ends. Message 1
  // was written first yet arrives after 2, 4 and 5. Message 6 is not sent at all.
  ASSERT_EQ(sent.size(), 4u);

  EXPECT_EQ(sent[0].bytes, (std::vector<std::uint8_t>{0xD2, 2, 0, 2}));
  EXPECT_EQ(sent[0].guid, 77u);
  EXPECT_FALSE(sent[0].broadcast);

  EXPECT_EQ(MessageId(sent[1]), 4);
  EXPECT_EQ(sent[1].targets, (std::vector<std::uint16_t>{3, 8}));
  EXPECT_EQ(sent[1].priority, HIGH_PRIORITY);
  EXPECT_EQ(sent[1].channel, 5);

  EXPECT_EQ(MessageId(sent[2]), 5);
  EXPECT_TRUE(sent[2].broadcast);
  EXPECT_EQ(sent[2].address.GetPort(), 4000);

  std::vector<std::uint8_t> batch{0x87};
  // Messages 1 and 3 share one packet although 2 was written between them: a message that cannot
  // join does not close the batch.
  for (std::uint16_t id : {1, 3}) {
    const auto e = Entry(Message(id, 2));
    batch.insert(batch.end(), e.begin(), e.end());
  }
  EXPECT_EQ(sent[3].bytes, batch);
  ExpectBatchDelivery(sent[3]);
}

TEST(MessageBatch, WithoutABatchMessagesKeepTheirOwnDelivery) {
  BatchFixture f;
  OutgoingPacketInfo* r = f.batch.Allocate();
  WriteMessage(*r, 9, 1, 9);
  r->Set(HIGH_PRIORITY, RELIABLE_ORDERED, 0, true, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
  f.Flush();
  const auto sent = f.sink.Sends();
  ASSERT_EQ(sent.size(), 1u);
  // With no batch open there is no 0x87 and no length in front, and the priority stays as set.
  EXPECT_EQ(sent[0].bytes, Message(9, 1));
  EXPECT_EQ(sent[0].priority, HIGH_PRIORITY);
}

TEST(MessageBatch, MessageTooLongForAnEntryIsSentAlone) {
  BatchFixture f;
  f.batch.Start();
  f.Broadcast(1);
  f.Broadcast(2, 8189);  // 8192 bytes: its bit length would not fit 16 bits
  f.Broadcast(3);
  const auto sent = f.EndAndFlush();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bytes.size(), 8192u);
  EXPECT_EQ(MessageId(sent[0]), 2);
  EXPECT_EQ(sent[0].priority, HIGH_PRIORITY);
  // The long message overtakes message 1 but leaves the batch open, so 1 and 3 still travel
  // together.
  EXPECT_EQ(sent[1].bytes, (std::vector<std::uint8_t>{0x87, 24, 0, 0xD2, 1, 0, 24, 0, 0xD2, 3, 0}));
}

TEST(MessageBatch, EndOfIterationFlushSendsABatchLeftOpen) {
  nettest::RecordingSink sink;
  server::SendPathSettings settings;
  settings.maxPlayers = 1;
  settings.queueSizeMultiplier = 1;
  settings.flushThreads = 2;
  ASSERT_TRUE(server::ReserveSendPath(settings, &sink));
  server::StartBatch();
  OutgoingPacketInfo* r = server::AllocateBatchedPacket();
  WriteMessage(*r, 5);
  r->Set(MEDIUM_PRIORITY, RELIABLE_ORDERED, 0, true, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
  // Nothing ends the batch here; the flush itself has to close it and send it.
  server::FlushOutgoing();
  ASSERT_TRUE(sink.WaitForCommands(1));
  EXPECT_FALSE(server::GetMessageBatch().IsOpen());
  EXPECT_EQ(sink.Sends()[0].bytes, (std::vector<std::uint8_t>{0x87, 24, 0, 0xD2, 5, 0}));
  // The sink is a local of this test, so the process-wide send path must let go of it before it is
  // destroyed.
  server::SetTransportSink(nullptr);
}

}  // namespace
