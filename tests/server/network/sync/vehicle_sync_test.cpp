// Reports from vehicles: passengers (142), drivers (144) and controllers of
// empty vehicles (146). Seat changes become the enter events of the world
// before the report's data applies; the vehicle keeps what the driver
// reports; relays carry the sender and, for drivers, his ping.

#include "SyncTestSupport.h"

#include <cmath>

#include "server/network/SyncReaders.h"
#include "server/world/Vehicle.h"

namespace synctest {
namespace {

using namespace zavo_bot;

constexpr std::uint32_t kPistol = 0x1B06D571;
constexpr std::uint32_t kRifle = 0x83BF0278;

class VehicleSyncTest : public SyncTest {
 protected:
  static std::string V(const qor::Vehicle* v) { return Id(v); }
  // The ping the fake peer reports for every connection.
  static std::uint16_t PingOf(const qor::Player& p) { return static_cast<std::uint16_t>(p.GetPing()); }
};

TEST_F(VehicleSyncTest, APassengerReportForANewFreeSeatEntersBeforeTheDataApplies) {
  Players players(3);
  Stream(1, 2);
  qor::Vehicle* vehicle = NewVehicle();
  const Bytes report = EncodePassengerSync(
      {.vehicle = vehicle->GetId(), .seat = 2, .pedState = PedState{.flags = 0x04, .health = 150}});
  Receive(1, report);
  EXPECT_EQ(Events(), (std::vector<std::string>{"start enter 1 " + V(vehicle) + " 2 (seat 255)",
                                                "enter 1 " + V(vehicle) + " 2 (seat 2)"}));
  EXPECT_EQ(vehicle->GetOccupantAt(2), players[1]);
  EXPECT_EQ(players[1]->GetVehicleState(), qor::Player::kSeated);
  EXPECT_FLOAT_EQ(players[1]->GetHealth(), 50.0f);
  std::vector<Sent> sent = Relays();
  ASSERT_EQ(sent.size(), 1u);
  ExpectSyncRelay(sent[0], Relayed(report, 1), 1, {2});

  // The seat he holds: no event.
  Events().clear();
  Receive(1, report);
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(Relays().size(), 1u);
}

TEST_F(VehicleSyncTest, APassengerReportForAnotherPlayersSeatIsRefusedAndNotRelayed) {
  UseThreadedMode(false);
  Players players(3);
  Stream(1, 2);
  qor::Vehicle* vehicle = NewVehicle();
  players[2]->SetVehicleSeat(vehicle, 1, qor::Player::kSeated);
  qor::SyncCache::Get(1).acceptedVehicle = 77;
  Sends();
  Receive(1, EncodePassengerSync({.vehicle = vehicle->GetId(), .seat = 1}));
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(vehicle->GetOccupantAt(1), players[2]);
  EXPECT_EQ(players[1]->GetVehicleState(), qor::Player::kLeaving);
  EXPECT_EQ(players[1]->GetRememberedVehicle(), vehicle);
  EXPECT_EQ(qor::SyncCache::Get(1).acceptedVehicle.load(), 0xFFFF);
  std::vector<Sent> sent = Sends();
  ASSERT_EQ(sent.size(), 1u);  // the request to leave, to him alone
  EXPECT_EQ(VehicleTest::MessageIdOf(sent[0]), static_cast<std::uint16_t>(qor::GameMessageId::RemoveFromVehicle));
  EXPECT_EQ(sent[0].address, players[1]->GetAddress());
  EXPECT_TRUE(SyncThreadRelays().empty());

  // He keeps reporting the refused seat: the server asks again.
  Receive(1, EncodePassengerSync({.vehicle = vehicle->GetId(), .seat = 1}));
  sent = Sends();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(VehicleTest::MessageIdOf(sent[0]), static_cast<std::uint16_t>(qor::GameMessageId::RemoveFromVehicle));
}

TEST_F(VehicleSyncTest, AnEntryAHandlerRefusesIsRememberedAndNotRelayed) {
  Players players(3);
  Stream(1, 2);
  qor::Vehicle* vehicle = NewVehicle();
  SyncEvents::Get().refuseEntry = true;
  Sends();
  Receive(1, EncodePassengerSync({.vehicle = vehicle->GetId(), .seat = 3}));
  EXPECT_EQ(Events(), (std::vector<std::string>{"start enter 1 " + V(vehicle) + " 3 (seat 255)"}));
  EXPECT_EQ(vehicle->GetOccupantAt(3), nullptr);
  EXPECT_EQ(players[1]->GetRememberedVehicle(), vehicle);
  EXPECT_EQ(players[1]->GetRememberedSeat(), 3);
  const std::vector<Sent> sent = Sends();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(VehicleTest::MessageIdOf(sent[0]), static_cast<std::uint16_t>(qor::GameMessageId::RemoveFromVehicle));
}

TEST_F(VehicleSyncTest, ADriverReportMovesTheVehicleAndIsRelayedWithThePing) {
  Players players(3);
  Stream(1, 2);
  qor::Vehicle* vehicle = NewVehicle();
  const Bytes report = EncodeDriverSync(
      {.vehicle = vehicle->GetId(),
       .report = {.movement = std::pair{Vec3{1, 2, 3}, Vec3{4, 5, 6}},
                  .rotation = std::pair{Vec3{0, 0, 3.1415927f}, Vec3{7, 8, 9}}},
       .occupant = Occupant{.weapon = Weapon{kPistol, 3}}});
  Receive(1, report);
  EXPECT_EQ(vehicle->GetOccupantAt(0), players[1]);
  EXPECT_EQ(vehicle->GetPosition(), (vehicletest::V{1, 2, 3}));
  EXPECT_EQ(vehicle->GetVelocity(), (vehicletest::V{4, 5, 6}));
  EXPECT_NEAR(vehicle->GetRotation().z, 180.0f, 0.001f);
  EXPECT_EQ(vehicle->GetSecondVector(), (vehicletest::V{7, 8, 9}));
  EXPECT_EQ(players[1]->GetCurrentWeapon(), kPistol);
  std::vector<Sent> sent = Relays();
  ASSERT_EQ(sent.size(), 1u);
  ExpectSyncRelay(sent[0], Relayed(report, 1, PingOf(*players[1])), 1, {2});
  EXPECT_EQ(sent[0].bytes.size(), report.size() + 4);
}

TEST_F(VehicleSyncTest, VehicleStatePartsAreStoredWithinTheirLimits) {
  Players players(2);
  qor::Vehicle* vehicle = NewVehicle();
  // Data block: flag 0x40 with one value not 100 carries one extra byte.
  const Bytes data{0x40, 100, 100, 5, 100, 100, 100, 100, 100, 0xAB};
  // Extras: flag 0x08, count 12 with all presence bits: ten values read.
  const std::uint64_t mask = (std::uint64_t{12} << 50) | 0xFFF;
  Bytes extras{0x08, 0x00};
  for (int i = 0; i < 8; ++i) extras.push_back(static_cast<std::uint8_t>(mask >> (8 * i)));
  for (std::uint32_t i = 0; i < 10; ++i)
    for (int b = 0; b < 4; ++b) extras.push_back(static_cast<std::uint8_t>((100 + i) >> (8 * b)));
  Bytes parts;
  auto append = [&](const Bytes& b) { parts.insert(parts.end(), b.begin(), b.end()); };
  append(ByteBlock(Bytes{1}));          // 0x0004
  append(ByteBlock(Bytes(255, 2)));
  append(ByteBlock(Bytes(70, 3)));      // 0x0008: over 69, skipped
  append(data);                         // 0x0010
  append(extras);                       // 0x0020
  append(ByteBlock(Bytes{4}));          // 0x0040
  append({0x78, 0x56, 0x34, 0x12});     // 0x0080
  append(ByteBlock(Bytes(49, 5)));      // 0x0100
  append(ByteBlock(Bytes(50, 6)));      // 0x0200: over 49, skipped
  append(ByteBlock(Bytes(39, 7)));      // 0x0400
  const std::uint16_t flags = 0x0004 | 0x0008 | 0x0010 | 0x0020 | 0x0040 | 0x0080 | 0x0100 | 0x0200 | 0x0400;
  Receive(1, EncodeDriverSync({.vehicle = vehicle->GetId(), .report = {.stateFlags = flags, .stateParts = parts},
                               .occupant = Occupant{.pedState = PedState{.flags = 0x05}}}));
  const qor::VehicleStateParts& s = vehicle->StateParts();
  EXPECT_EQ(s.pair[0].length, 1u);
  EXPECT_EQ(s.pair[1].length, 255u);
  EXPECT_EQ(s.single.length, 0u);
  EXPECT_EQ(s.wide.length, 1u);
  EXPECT_EQ(s.value, 0x12345678u);
  EXPECT_EQ(s.first.length, 49u);
  EXPECT_EQ(s.second.length, 0u);
  EXPECT_EQ(s.third.length, 39u);
  const qor::VehicleSyncData& d = vehicle->SyncData();
  EXPECT_EQ(d.flags, 0x40);
  EXPECT_EQ(d.values[2], 5);
  EXPECT_EQ(d.extras[2], 0xAB);
  const qor::VehicleSyncExtras& e = vehicle->SyncExtras();
  EXPECT_EQ(e.listMask >> 50 & 0xF, 10u);
  EXPECT_EQ(e.ListCount(), 10u);
  EXPECT_EQ(e.listValues[9], 109u);
  // The occupant part after all of it was read in place.
  EXPECT_FLOAT_EQ(players[1]->GetHealth(), 100.0f);

  // What was stored goes out in the stream-in record as it came in.
  RakNet::BitStream out;
  qor::WriteVehicleSyncData(d, out);
  EXPECT_EQ(Bytes(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed()), data);
}

TEST_F(VehicleSyncTest, TheTowingReferenceCrossesByteBoundaries) {
  const std::pair<Bytes, std::uint16_t> cases[] = {
      {{0x9B, 0x02, 0x80}, 5}, {{0x9A, 0xFF, 0x80}, 0xFFFF}, {{0x1B, 0x02, 0x80}, 0xFFFF}, {{0x9B, 0x02}, 0xFFFF}, {{}, 0xFFFF}};
  for (const auto& [bytes, id] : cases) {
    qor::ByteBlock<59> block;
    block.length = static_cast<std::uint32_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), block.bytes.begin());
    EXPECT_EQ(qor::DecodeTrailerId(block), id);
  }
}

TEST_F(VehicleSyncTest, ADriverReportNamingATowerAttachesTheVehicleOrEndsTheReport) {
  Players players(3);
  Stream(1, 2);
  qor::Vehicle* tower = NewVehicle({0, 0, 0});
  qor::Vehicle* trailer = NewVehicle({10, 0, 0});
  // The reference names the id with 0x3600 added, from the second bit on.
  auto towing = [](std::uint16_t id) {
    const std::uint32_t v = (1u << 23) | (static_cast<std::uint32_t>(static_cast<std::uint16_t>(id + 0x3600)) << 7);
    return ByteBlock(Bytes{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                           static_cast<std::uint8_t>(v)});
  };
  const Bytes report = EncodeDriverSync(
      {.vehicle = trailer->GetId(), .report = {.stateFlags = 0x1000, .stateParts = towing(tower->GetId())}});
  Receive(1, report);
  EXPECT_EQ(trailer->GetTower(), tower);
  EXPECT_EQ(Events().back(), "attach " + V(tower) + " " + V(trailer));
  EXPECT_EQ(Relays().size(), 1u);

  // A tower that does not exist, or refuses: nothing relayed.
  Receive(1, EncodeDriverSync({.vehicle = trailer->GetId(), .report = {.stateFlags = 0x1000, .stateParts = towing(900)}}));
  EXPECT_TRUE(Relays().empty());
  // None: detached.
  Receive(1, EncodeDriverSync({.vehicle = trailer->GetId(),
                               .report = {.stateFlags = 0x1000, .stateParts = ByteBlock({0x9A, 0xFF, 0x80})}}));
  EXPECT_EQ(trailer->GetTower(), nullptr);
  EXPECT_EQ(Relays().size(), 1u);
}

TEST_F(VehicleSyncTest, UnoccupiedReportsApplyOnlyToVehiclesTheSenderControls) {
  Players players(3);
  Stream(1, 2);
  qor::Vehicle* mine = NewVehicle();
  qor::Vehicle* other = NewVehicle();
  mine->SetController(players[1], 1);
  other->SetController(players[2], 1);
  const std::vector<std::pair<std::uint16_t, VehicleReport>> moved{
      {mine->GetId(), {.movement = std::pair{Vec3{5, 5, 5}, Vec3{}}}}};
  const Bytes report = EncodeUnoccupiedSync(moved);
  Receive(1, report);
  EXPECT_EQ(mine->GetPosition(), (vehicletest::V{5, 5, 5}));
  std::vector<Sent> sent = Relays();
  ASSERT_EQ(sent.size(), 1u);
  ExpectSyncRelay(sent[0], Relayed(report, 1), 1, {2});

  Receive(1, EncodeUnoccupiedSync(std::vector<std::pair<std::uint16_t, VehicleReport>>{
                 {other->GetId(), {.movement = std::pair{Vec3{6, 6, 6}, Vec3{}}}}}));
  EXPECT_NE(other->GetPosition(), (vehicletest::V{6, 6, 6}));
  EXPECT_TRUE(Relays().empty());
  // No records: relayed as received.
  Receive(1, EncodeUnoccupiedSync({}));
  sent = Relays();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, (Bytes{146, 1, 0, 0}));
}

// The threaded mode: the sync thread relays a driver only while the main
// thread has accepted him in seat 0, and a passenger only in his accepted
// seat; the first report of a new seat goes through the main thread.
TEST_F(VehicleSyncTest, ThreadedModeHandsSeatChangesToTheMainThread) {
  UseThreadedMode(false);
  Players players(3);
  Stream(1, 2);
  qor::Vehicle* vehicle = NewVehicle();
  const Bytes seat2 = EncodePassengerSync({.vehicle = vehicle->GetId(), .seat = 2});
  const Bytes seat3 = EncodePassengerSync({.vehicle = vehicle->GetId(), .seat = 3});
  const Bytes driver = EncodeDriverSync({.vehicle = vehicle->GetId(), .report = {.movement = std::pair{Vec3{1, 1, 1}, Vec3{}}}});
  struct Step {
    const Bytes* packet;
    std::uint8_t flag;  // 1: the sync thread relayed it
  };
  const Step steps[] = {{&seat2, 0}, {&seat2, 1}, {&seat3, 0}, {&seat3, 1}, {&driver, 0}, {&driver, 1}, {&seat3, 0}};
  int i = 0;
  for (const Step& step : steps) {
    EXPECT_EQ(Receive(1, *step.packet), step.flag) << i;
    const std::vector<Sent> main = Relays();
    const std::vector<Sent> fromSync = SyncThreadRelays();
    std::size_t relays = 0;
    for (const Sent& s : step.flag ? fromSync : main) relays += s.bytes[0] == (*step.packet)[0] ? 1 : 0;
    EXPECT_EQ(relays, 1u) << i;
    for (const Sent& s : step.flag ? main : fromSync) EXPECT_NE(s.bytes[0], (*step.packet)[0]) << i;
    ++i;
  }
  EXPECT_EQ(vehicle->GetOccupantAt(3), players[1]);
}

// The sync thread leaves a driver report to the main thread when the main
// thread would not relay it as it is: a weapon other than the accepted one,
// or a tower to check.
TEST_F(VehicleSyncTest, ThreadedModeLeavesNewWeaponsAndTowersToTheMainThread) {
  UseThreadedMode(false);
  Players players(3);
  Stream(1, 2);
  qor::Vehicle* vehicle = NewVehicle();
  players[1]->GiveWeapon(kPistol, 1);
  players[1]->GiveWeapon(kRifle, 1);
  // The occupant part follows state parts the sync thread has to read past.
  auto withPair = [&](std::uint32_t weapon) {
    Driver d{.vehicle = vehicle->GetId(),
             .report = {.movement = std::pair{Vec3{}, Vec3{}}, .stateFlags = 0x0004},
             .occupant = Occupant{.weapon = Weapon{weapon, 1}}};
    d.report.stateParts = ByteBlock({1});
    const Bytes second = ByteBlock({2, 3});
    d.report.stateParts.insert(d.report.stateParts.end(), second.begin(), second.end());
    return EncodeDriverSync(d);
  };
  EXPECT_EQ(Receive(1, withPair(kPistol)), 0);  // enters, accepts the pistol
  EXPECT_EQ(qor::SyncCache::Get(1).acceptedWeapon.load(), kPistol);
  EXPECT_EQ(Receive(1, withPair(kPistol)), 1);
  EXPECT_EQ(Receive(1, withPair(kRifle)), 0);   // the main thread changes the weapon first
  EXPECT_EQ(players[1]->GetCurrentWeapon(), kRifle);
  EXPECT_EQ(Receive(1, withPair(kRifle)), 1);
  Relays();
  SyncThreadRelays();

  const Bytes towed = EncodeDriverSync({.vehicle = vehicle->GetId(),
                                        .report = {.stateFlags = 0x1000, .stateParts = ByteBlock({0x9A, 0xFF, 0x80})}});
  EXPECT_EQ(Receive(1, towed), 0);
  EXPECT_EQ(Relays().size(), 1u);
  EXPECT_TRUE(SyncThreadRelays().empty());
}

}  // namespace
}  // namespace synctest
