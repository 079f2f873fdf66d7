// The join snapshot as a joining client meets it: message 3 read back with
// the protocol test client's decoder, the cycle's blob taken from the
// download service's slot and opened, decompressed and checked by the test
// client's own code, the cycle numbers, the players of one cycle, and a
// cycle whose part cannot be made.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "raknet/RakMemoryOverride.h"
#include "server/network/JoinQueue.h"
#include "server/network/JoinSnapshot.h"
#include "server/resources/ResourceTransfer.h"
#include "server/world/Pickup.h"
#include "tests/server/world/VehicleTestSupport.h"
#include "tools/bot/Messages.h"
#include "tools/bot/Snapshot.h"

namespace {

using kindtest::V;
using playertest::ByteBuilder;
using qor::Player;
using zavo_bot::JoinSnapshotHeader;

struct Header {
  nettest::Sent sent;
  JoinSnapshotHeader fields;
};

class JoinSnapshotTest : public vehicletest::VehicleTest {
 protected:
  // What the flush at the end of this main-loop iteration sends.
  static std::vector<nettest::Sent> Sends() { return worldtest::SendPath::Get().FlushSends(); }
  void TearDown() override {
    qor::AsyncHandlers::WaitForJoinPacking();
    qor::AsyncHandlers::SendStoredJoinHeaders();
    qor::AsyncHandlers::waitingPlayers.clear();
    playertest::LeaveAll();
    VehicleTest::TearDown();
  }

  // A player whose join was accepted: created and waiting.
  static Player* Joining(std::uint16_t id, const std::string& name = "Player") {
    Player* p = playertest::Join(id, name);
    qor::AsyncHandlers::waitingPlayers.push_back({p, id});
    return p;
  }

  // One slow step's cycle up to the flush after its blob was stored: the
  // messages 3 it sent.
  static std::vector<Header> Cycle() {
    qor::AsyncHandlers::Pulse();
    qor::AsyncHandlers::WaitForJoinPacking();
    qor::AsyncHandlers::SendStoredJoinHeaders();
    std::vector<Header> headers;
    for (nettest::Sent& s : Sends()) {
      if (MessageIdOf(s) != 3) continue;
      const std::optional<zavo_bot::Message> m = zavo_bot::DecodeMessage(s.bytes);
      EXPECT_TRUE(m && !m->malformed);
      if (m && !m->malformed) headers.push_back({std::move(s), std::get<JoinSnapshotHeader>(m->body)});
    }
    return headers;
  }

  // The blob of a cycle as the download service holds it, opened with the
  // key of its message 3 and checked against it.
  static zavo_bot::OpenedSnapshot Blob(const JoinSnapshotHeader& header) {
    const auto stored = ::server::ResourceTransfer::GetInstance()->GetHandshake(header.cycle);
    EXPECT_NE(stored, nullptr);
    if (stored == nullptr) return {};
    EXPECT_EQ(stored->size % 16, 0u);
    EXPECT_EQ(stored->head, "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: " +
                                std::to_string(stored->size) + "\r\n\r\n");
    const zavo_bot::Bytes bytes(stored->data.get(), stored->data.get() + stored->size);
    zavo_bot::OpenedSnapshot opened = zavo_bot::OpenHandshake(bytes, header.key);
    EXPECT_EQ(zavo_bot::CheckHandshake(opened, header), "");
    return opened;
  }

  static std::vector<std::uint16_t> LiveIds() {
    std::vector<std::uint16_t> ids;
    for (qor::Entity* e : qor::EntityRegistry<Player>::Get().Live()) ids.push_back(e->GetId());
    return ids;
  }
};

TEST_F(JoinSnapshotTest, MessageThreeFollowsItsStoredBlobWithTheSettingsKeyAndDigests) {
  Player* p = Joining(3);
  qor::AsyncHandlers::Pulse();
  for (const nettest::Sent& s : Sends()) EXPECT_NE(MessageIdOf(s), 3) << "message 3 before its blob";
  qor::AsyncHandlers::WaitForJoinPacking();
  qor::AsyncHandlers::SendStoredJoinHeaders();
  std::vector<Header> headers;
  for (nettest::Sent& s : Sends())
    if (MessageIdOf(s) == 3) headers.push_back({s, std::get<JoinSnapshotHeader>(zavo_bot::DecodeMessage(s.bytes)->body)});
  ASSERT_EQ(headers.size(), 1u);
  const Header& h = headers[0];
  EXPECT_EQ(h.sent.targets, std::vector<std::uint16_t>{3});
  EXPECT_EQ(h.sent.priority, HIGH_PRIORITY);
  EXPECT_EQ(h.sent.reliability, RELIABLE);
  EXPECT_EQ(h.sent.channel, 0);

  const JoinSnapshotHeader& f = h.fields;
  EXPECT_EQ(f.cycle, 2) << "the first cycle of the process (each test runs in a process of its own)";
  EXPECT_EQ(f.hour, 10);
  EXPECT_EQ(f.weather, "EXTRASUNNY");
  EXPECT_EQ(f.maxPacketLoss, 30.0f);
  EXPECT_EQ(f.maxPing, 350);
  EXPECT_EQ(f.minFps, 30);
  EXPECT_EQ(f.mark, 1);
  EXPECT_EQ(f.downloadServer, 1);
  EXPECT_EQ(f.secondaryPort, std::nullopt);
  EXPECT_NE(f.key, (std::array<std::uint8_t, 16>{}));
  // Header, cycle, the world record (u8 x 3, the weather's u16 length and
  // bytes, u32 0 sections), f32, u16, u16, u8, u8, key, eleven digests.
  EXPECT_EQ(h.sent.bytes.size(), 3u + 1 + 3 + 2 + 10 + 4 + 4 + 2 + 2 + 1 + 1 + 16 + 88);

  const zavo_bot::OpenedSnapshot blob = Blob(f);
  ASSERT_EQ(blob.parts.size(), 11u);
  // The joining player is in no part; every kind is empty: 6 bytes each.
  for (std::size_t i = 0; i < 11; ++i) {
    EXPECT_EQ(blob.parts[i], zavo_bot::Bytes(ByteBuilder()
                                                 .Put<std::uint8_t>(0xD2)
                                                 .Put(zavo_bot::kSnapshotPartIds[i])
                                                 .Put<std::uint8_t>(f.cycle)
                                                 .Put<std::uint16_t>(0)))
        << "part " << i;
  }
  EXPECT_EQ(blob.containerSize, 48u + 66u);
  EXPECT_EQ(qor::EntityRegistry<Player>::Get().At(3), p) << "back in the registry";
  EXPECT_TRUE(qor::AsyncHandlers::waitingPlayers.empty());
}

TEST_F(JoinSnapshotTest, CyclesRunFromTwoTo254ThenFromZeroAndNeverUse255) {
  Player* p = playertest::Join(1);
  std::vector<int> cycles;
  for (int i = 0; i < 256; ++i) {
    qor::AsyncHandlers::waitingPlayers.push_back({p, 1});
    const std::vector<Header> headers = Cycle();
    ASSERT_EQ(headers.size(), 1u) << i;
    cycles.push_back(headers[0].fields.cycle);
    if (i == 0) {
      // Nobody waiting: no cycle, no number used.
      qor::AsyncHandlers::Pulse();
      qor::AsyncHandlers::WaitForJoinPacking();
      qor::AsyncHandlers::SendStoredJoinHeaders();
      EXPECT_TRUE(Sends().empty());
    }
  }
  // Each test runs in a process of its own: this is the process's first cycle.
  std::vector<int> expected;
  for (int c = 2; c <= 254; ++c) expected.push_back(c);
  for (int c = 0; c <= 2; ++c) expected.push_back(c);
  EXPECT_EQ(cycles, expected);
  EXPECT_EQ(::server::ResourceTransfer::GetInstance()->GetHandshake(255), nullptr);
}

TEST_F(JoinSnapshotTest, PlayersOfOneStepShareTheCycleAndStandLastInJoinOrder) {
  // Join order 3 (waiting), 0, 1, 4 (waiting), 2; player 5 joins and leaves
  // before the slow step.
  Player* p3 = Joining(3, "Three");
  Player* p0 = playertest::Join(0, "Zero");
  Player* p1 = playertest::Join(1, "One");
  Player* p4 = Joining(4, "Four");
  Player* p2 = playertest::Join(2, "Two");
  Player* p5 = Joining(5, "Five");
  playertest::Leave(p5);
  Sends();

  const std::vector<Header> headers = Cycle();
  ASSERT_EQ(headers.size(), 1u) << "one message for the whole cycle";
  EXPECT_EQ(headers[0].sent.targets, (std::vector<std::uint16_t>{3, 4}));
  EXPECT_EQ(LiveIds(), (std::vector<std::uint16_t>{2, 0, 1, 3, 4}));
  EXPECT_EQ(qor::EntityRegistry<Player>::Get().At(5), nullptr) << "a player who left stays gone";

  // Message 5 holds the players who were there, in enumeration order while
  // the joining ones were out.
  const zavo_bot::OpenedSnapshot blob = Blob(headers[0].fields);
  ASSERT_EQ(blob.parts.size(), 11u);
  EXPECT_EQ(blob.parts[0], zavo_bot::Bytes(ByteBuilder()
                                               .Put<std::uint8_t>(0xD2)
                                               .Put<std::uint16_t>(5)
                                               .Put(headers[0].fields.cycle)
                                               .Put<std::uint16_t>(3)
                                               .Append(playertest::SnapshotOf(*p2))
                                               .Append(playertest::SnapshotOf(*p0))
                                               .Append(playertest::SnapshotOf(*p1))));
  (void)p3;
  (void)p4;
}

TEST_F(JoinSnapshotTest, EveryKindHasItsPartAndPickupsCarryTheirReservedFieldsAsZero) {
  Joining(6);
  qor::Pickup* pickup = qor::CreateEntity<qor::Pickup>(0xABCDu, V{1, 2, 3}, 25u, 7u);
  NewVehicle({5, 5, 5});
  Sends();
  const std::vector<Header> headers = Cycle();
  ASSERT_EQ(headers.size(), 1u);
  const zavo_bot::OpenedSnapshot blob = Blob(headers[0].fields);
  ASSERT_EQ(blob.parts.size(), 11u);
  EXPECT_EQ(blob.parts[3], zavo_bot::Bytes(ByteBuilder()
                                               .Put<std::uint8_t>(0xD2)
                                               .Put<std::uint16_t>(9)
                                               .Put(headers[0].fields.cycle)
                                               .Put<std::uint16_t>(1)
                                               .Put(pickup->GetId())
                                               .Put<std::uint32_t>(7)
                                               .Put<std::uint32_t>(0xABCD)
                                               .Put(1.0f).Put(2.0f).Put(3.0f)
                                               .Put(0.0f).Put(0.0f).Put(0.0f)
                                               .Put<std::uint32_t>(0)
                                               .Put<std::uint32_t>(25)
                                               .Put<std::uint32_t>(0)
                                               .Put<std::uint32_t>(0)));
  // Vehicles: one record after the count.
  EXPECT_GT(blob.parts[1].size(), 6u);
  EXPECT_EQ(blob.parts[1][4] | blob.parts[1][5] << 8, 1);
  pickup->DestroyEntity();
}

// Allocations of exactly this size fail while it is not 0.
std::size_t g_failSize = 0;
void* (*g_realMalloc)(size_t, const char*, unsigned int) = nullptr;
void* FailingMalloc(size_t size, const char* file, unsigned int line) {
  if (size == g_failSize) return nullptr;
  return g_realMalloc(size, file, line);
}

TEST_F(JoinSnapshotTest, ACycleWhosePartCannotBeMadeSendsNothingAndKeepsItsPlayersWaiting) {
  Player* p = Joining(2);
  std::vector<Header> headers = Cycle();
  ASSERT_EQ(headers.size(), 1u);
  const std::size_t headerSize = headers[0].sent.bytes.size();
  const std::uint8_t firstCycle = headers[0].fields.cycle;

  qor::AsyncHandlers::waitingPlayers.push_back({p, 2});
  g_realMalloc = rakMalloc_Ex;
  g_failSize = headerSize;
  rakMalloc_Ex = &FailingMalloc;
  headers = Cycle();
  rakMalloc_Ex = g_realMalloc;
  g_failSize = 0;
  EXPECT_TRUE(headers.empty());
  ASSERT_EQ(qor::AsyncHandlers::waitingPlayers.size(), 1u) << "he waits for the next cycle";
  EXPECT_EQ(qor::AsyncHandlers::waitingPlayers[0].player, p);
  EXPECT_EQ(qor::EntityRegistry<Player>::Get().At(2), p);

  headers = Cycle();
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0].fields.cycle, qor::NextJoinCycle(qor::NextJoinCycle(firstCycle)))
      << "the failed cycle used its number";
  EXPECT_EQ(headers[0].sent.targets, std::vector<std::uint16_t>{2});
  Blob(headers[0].fields);
}

TEST(HandshakeBlob, IsWholeBlocksAtMost15BytesOverItsCompressedForm) {
  // Parts of assorted sizes, some empty.
  std::vector<std::vector<std::uint8_t>> bytes(11);
  for (std::size_t i = 0; i < 11; ++i) bytes[i].assign(i * 37, static_cast<std::uint8_t>(i));
  std::array<qor::SnapshotPart, 11> parts;
  for (std::size_t i = 0; i < 11; ++i)
    parts[i] = {bytes[i].data(), static_cast<std::uint32_t>(bytes[i].size())};
  const std::array<std::uint8_t, 16> key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const qor::HandshakeBlob blob = qor::PackHandshakeBlob(parts, key);
  ASSERT_NE(blob.bytes, nullptr);
  EXPECT_EQ(blob.length % 16, 0u);
  const zavo_bot::OpenedSnapshot opened = zavo_bot::OpenHandshake(zavo_bot::Bytes(blob.bytes, blob.bytes + blob.length), key);
  std::free(blob.bytes);
  ASSERT_EQ(opened.error, "");
  std::size_t total = 48;
  for (const auto& b : bytes) total += b.size();
  EXPECT_EQ(opened.containerSize, total);
  for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(opened.parts[i], bytes[i]) << i;
}

}  // namespace
