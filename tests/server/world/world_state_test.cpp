// The world state as clients meet it: the bytes of every world message, and
// the world section of the join snapshot before and after changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "WorldTestSupport.h"
#include "server/world/GameState.h"
#include "server/world/World.h"

namespace {

using worldtest::Bytes;
using worldtest::Expect;
using worldtest::SendPath;

// The world section as a fresh stream holds it.
Bytes Snapshot(qor::World& world) {
  // The used byte count rounds a partly filled last byte up, so a trailing flag bit shows up here
  // as a whole byte.
  RakNet::BitStream stream;
  world.WriteSnapshot(stream);
  return Bytes(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
}

// Each test gets its own world, but the send path is reached through one shared accessor, so sends
// have to be cleared between tests and between steps.
class WorldStateTest : public ::testing::Test {
 protected:
  void SetUp() override { SendPath::Get().Flush(); }

  // The one message the last operation sent, checked for its delivery.
  Bytes SentMessage() {
    // Taking the sends also empties the list, which lets a test call this after each operation and
    // see only that operation's message.
    const auto sent = SendPath::Get().FlushSends();
    EXPECT_EQ(sent.size(), 1u);
    // The size check above does not stop the test, so this return keeps sent[0] from being read
    // out of an empty list. The empty result then fails the caller's comparison too.
    if (sent.size() != 1) return {};
    EXPECT_EQ(sent[0].priority, MEDIUM_PRIORITY);
    EXPECT_EQ(sent[0].reliability, RELIABLE);
    EXPECT_EQ(sent[0].channel, 0);
    EXPECT_TRUE(worldtest::IsToAll(sent[0]));
    // In a RakNet broadcast the address names the one peer to leave out, so the unassigned guid
    // means nobody is skipped.
    EXPECT_EQ(sent[0].guid, RakNet::UNASSIGNED_RAKNET_GUID.g);
    return sent[0].bytes;
  }

  qor::World world;
};

TEST_F(WorldStateTest, FreshWorldSnapshotIsTenOClockExtraSunnyAndNoMapSections) {
  // Three time bytes, a 16-bit length of 10 with the low byte first, ten letters, then a 32-bit
  // section count of 0: 3 + 2 + 10 + 4 = 19 bytes.
  const Bytes expected = {10, 0, 0, 10, 0, 'E', 'X', 'T', 'R', 'A', 'S', 'U', 'N', 'N', 'Y', 0, 0, 0, 0};
  EXPECT_EQ(Snapshot(world), expected);
  EXPECT_EQ(world.GetTime().hour, 10);
  EXPECT_EQ(world.GetWeather(), "EXTRASUNNY");
  EXPECT_FALSE(world.GetTrafficLightsLocked());
  EXPECT_EQ(world.GetTrafficLightsState(), 0);
  EXPECT_TRUE(SendPath::Get().FlushSends().empty());
}

TEST_F(WorldStateTest, EveryChangeBroadcastsItsMessage) {
  struct Case {
    const char* name;
    std::function<void(qor::World&)> change;
    Bytes message;
  };
  // The cases run in this order on one world and build on each other: "time again" expects the
  // 23:59:58 set just before it. Hour 30 goes out unclamped, and an empty weather name is still
  // sent, as a bare length of 0.
  const std::vector<Case> cases = {
      {"time out of range is sent as stored", [](auto& w) { w.SetTime({30, 0, 0}); },
       Expect(31).Raw({30, 0, 0})},
      {"time", [](auto& w) { w.SetTime({23, 59, 58}); }, Expect(31).Raw({23, 59, 58})},
      {"time again", [](auto& w) { w.BroadcastTime(); }, Expect(31).Raw({23, 59, 58})},
      {"weather", [](auto& w) { w.SetWeather("RAIN"); }, Expect(27).Put<std::uint16_t>(4).Raw({'R', 'A', 'I', 'N'})},
      {"weather transition", [](auto& w) { w.SetWeatherTransition("CLEAR", 2.0f); },
       Expect(27).Put<std::uint16_t>(5).Raw({'C', 'L', 'E', 'A', 'R'}).Put(2.0f)},
      {"empty weather", [](auto& w) { w.SetWeather(""); }, Expect(27).Put<std::uint16_t>(0)},
      {"request map section", [](auto& w) { w.RequestIpl("ipl_a"); },
       Expect(28).Put<std::uint16_t>(5).Raw({'i', 'p', 'l', '_', 'a'})},
      {"remove map section", [](auto& w) { w.RemoveIpl("b"); }, Expect(29).Put<std::uint16_t>(1).Raw({'b'})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change(world);
    // A change that sends nothing, or sends twice, fails here under its own case name.
    EXPECT_EQ(SentMessage(), c.message);
  }
  // Rebroadcasting the time left it untouched, and the empty weather name was stored, not ignored.
  EXPECT_EQ(world.GetTime().hour, 23);
  EXPECT_EQ(world.GetTime().second, 58);
  EXPECT_EQ(world.GetWeather(), "");
}

TEST_F(WorldStateTest, TrafficLightsStayOnTheServer) {
  world.SetTrafficLightsLocked(true);
  world.SetTrafficLightsState(5);
  EXPECT_TRUE(world.GetTrafficLightsLocked());
  // The state is kept, so scripts and plug-ins read back what they set.
  EXPECT_EQ(world.GetTrafficLightsState(), 5);
  world.CycleTrafficLights(1'000'000);
  EXPECT_EQ(world.GetTrafficLightsState(), 5);  // locked: no step
  world.SetTrafficLightsLocked(false);
  // With the lock off the state goes from 5 to 64, so a step of the cycle is not a plain
  // increment.
  world.CycleTrafficLights(2'000'000);
  EXPECT_EQ(world.GetTrafficLightsState(), 64);  // the cycle's next step
  EXPECT_TRUE(SendPath::Get().FlushSends().empty());
  // Not part of the snapshot either.
  EXPECT_EQ(Snapshot(world).size(), 19u);
}

TEST_F(WorldStateTest, SnapshotListsEveryMapSectionWithItsLastState) {
  world.SetTime({1, 2, 3});
  world.SetWeather("FOG");
  world.RequestIpl("gone");
  // Removing a section does not erase its entry. The snapshot still lists it, with its flag
  // cleared.
  world.RemoveIpl("gone");  // one entry, now removed
  SendPath::Get().Flush();
  // time, weather, one entry: "gone" with a 0 bit.
  const Bytes removed = {1, 2, 3, 3, 0, 'F', 'O', 'G', 1, 0, 0, 0, 4, 0, 'g', 'o', 'n', 'e', 0x00};
  EXPECT_EQ(Snapshot(world), removed);

  world.RequestIpl("gone");
  SendPath::Get().Flush();
  RakNet::BitStream stream;
  world.WriteSnapshot(stream);
  // The flag is the last bit and lands in the top bit of the last byte.
  EXPECT_EQ(stream.GetNumberOfBitsUsed(), (removed.size() - 1) * 8 + 1);
  EXPECT_EQ(stream.GetData()[removed.size() - 1], 0x80);
}

TEST_F(WorldStateTest, SnapshotAppendsAfterWhatTheTargetHolds) {
  world.RequestIpl("a");
  world.RequestIpl("b");
  SendPath::Get().Flush();
  RakNet::BitStream stream;
  stream.WriteGameMessageHeader(qor::GameMessageId::JoinSnapshotHeader);
  world.WriteSnapshot(stream);
  // Each copy is 19 bytes plus two entries of 25 bits, 202 bits in all, so the second one starts
  // two bits off the byte grid. A cached copy must therefore be appended by its bit count; padding
  // it to bytes would shift everything after it.
  world.WriteSnapshot(stream);  // from the cache the second time
  stream.Write(std::uint8_t{0x5A});

  // The false makes the reader use the stream's own memory without copying, so the stream has to
  // outlive it.
  RakNet::BitStream reader(stream.GetData(), stream.GetNumberOfBytesUsed(), false);
  reader.IgnoreBytes(3);
  for (int copy = 0; copy < 2; ++copy) {
    SCOPED_TRACE(copy);
    std::uint8_t time[3];
    std::uint16_t length = 0;
    std::uint32_t count = 0;
    ASSERT_TRUE(reader.Read(time[0]) && reader.Read(time[1]) && reader.Read(time[2]));
    EXPECT_EQ(time[0], 10);
    ASSERT_TRUE(reader.Read(length));
    reader.IgnoreBytes(length);
    ASSERT_TRUE(reader.Read(count));
    ASSERT_EQ(count, 2u);
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < count; ++i) {
      ASSERT_TRUE(reader.Read(length));
      std::string name(length, '\0');
      ASSERT_TRUE(reader.Read(name.data(), length));
      names.push_back(name);
      EXPECT_TRUE(reader.ReadBit());
    }
    // Sorting keeps the test independent of the order in which the sections are written.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  }
  std::uint8_t tail = 0;
  ASSERT_TRUE(reader.Read(tail));
  // The marker only reads back correctly if both copies used exactly their own bits.
  EXPECT_EQ(tail, 0x5A);
}

TEST_F(WorldStateTest, SnapshotCacheFollowsChanges) {
  const Bytes before = Snapshot(world);
  EXPECT_EQ(Snapshot(world), before);
  world.SetTime({11, 0, 0});
  SendPath::Get().Flush();
  // The two calls above may have filled the cache, so this one shows that a time change replaces
  // it. Byte 0 is the hour.
  const Bytes after = Snapshot(world);
  EXPECT_EQ(after[0], 11);
  EXPECT_EQ(Snapshot(world), after);
}

TEST_F(WorldStateTest, OverlongTextKeepsLengthAndBytesInStep) {
  // The length field has 16 bits, so 70000 characters are cut to 65535. Merely narrowing the
  // length would give 70000 - 65536 = 4464 and leave it out of step with the text.
  world.SetWeather(std::string(70000, 'w'));
  const Bytes message = SentMessage();
  ASSERT_EQ(message.size(), 3u + 2u + 65535u);
  EXPECT_EQ(message[3] | message[4] << 8, 65535);
}

TEST(WorldStateInstance, ExistsBeforeInitialisationWithEmptyStreamTables) {
  qor::WorldState& state = qor::WorldState::GetInstance();
  // Comparing addresses shows that the free functions hand out the instance's own objects and not
  // copies.
  EXPECT_EQ(&qor::GetWorld(), &state.GetWorld());
  EXPECT_EQ(qor::GetStreamTables(), &state.GetStreamTables());
  EXPECT_EQ(state.GetStreamTables().RowCount(), 0);
}

}  // namespace
