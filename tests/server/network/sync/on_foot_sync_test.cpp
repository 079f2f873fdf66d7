// On-foot reports of players (138) and peds (147) as the receive path hands
// them over: what the player and ped keep, and what the players streaming
// the sender receive, byte for byte.

#include "SyncTestSupport.h"

#include <chrono>
#include <cmath>
#include <map>
#include <numeric>

#include "server/network/SyncDivider.h"
#include "server/network/SyncRelays.h"
#include "server/world/Ped.h"

namespace synctest {
namespace {

using namespace zavo_bot;

// Feeds encoded on-foot and ped reports into Receive under a sender slot, then checks the state
// kept and the relays queued. A test creates its players, links receivers to a sender with Stream,
// sends reports and collects the queue with Relays, which also empties it, so relays left
// uncollected would count in the next check. In threaded mode Receive returns 1 when the sync
// thread has dealt with a packet and 0 when the main thread has to relay it; the sync thread's
// output is collected separately through SyncThreadRelays.
constexpr std::uint32_t kPistol = 0x1B06D571;
constexpr std::uint32_t kRifle = 0x83BF0278;

class OnFootSyncTest : public SyncTest {};

TEST_F(OnFootSyncTest, ARelayIsTheReportWithTheSenderInFrontToEveryStreamer) {
  Players players(6);
  Stream(3, 1);
  Stream(3, 5);
  Stream(3, 0);
  const Bytes report = EncodePlayerSync({.position = Vec3{1, 2, 3}, .heading = 31416, .extraFlags = 0x8200});
  Receive(3, report);
  const std::vector<Sent> sent = Relays();
  ASSERT_EQ(sent.size(), 1u);
  // The receivers are listed in the order of the Stream calls, 1, 5, 0, not sorted by id.
  ExpectSyncRelay(sent[0], Relayed(report, 3), 3, {1, 5, 0});
  // The sender id takes two bytes, low byte first, right behind the message id; nothing else is
  // added for an on-foot report.
  EXPECT_EQ(sent[0].bytes.size(), report.size() + 2);
  // Sender 3 maps to channel 3 % 30 + 1 = 4.
  EXPECT_EQ(sent[0].channel, 4);

  // Nobody streams player 4: nothing is queued for him.
  Receive(4, report);
  EXPECT_TRUE(Relays().empty());
}

TEST_F(OnFootSyncTest, OrderingChannelsRepeatEveryThirtySenders) {
  // The channel is sender % 30 + 1, so it runs from 1 to 30 and is never 0. For 65535 the
  // remainder is 15, which gives channel 16.
  const std::pair<std::uint16_t, int> cases[] = {{0, 1}, {1, 2}, {29, 30}, {30, 1}, {59, 30}, {65535, 16}};
  for (const auto& [sender, channel] : cases) EXPECT_EQ(qor::SyncRelayChannel(sender), channel) << sender;
}

TEST_F(OnFootSyncTest, AHeadingAloneChangesOnlyTheHeadingWithoutWrapping) {
  Players players(2);
  qor::Player& p = *players[1];
  // A known position goes in first, so a heading-only report that wrote a default position would
  // be noticed.
  p.StoreReportedPosition({7, 8, 9});
  // A packed heading is in ten-thousandths of a radian, offset by half a turn: degrees = packed /
  // 10000 * 180 / pi - 180. For 65535 that is 6.5535 rad = 375.49 degrees, less 180 = 195.49.
  const std::pair<std::uint16_t, float> cases[] = {
      {0, -180.0f}, {31416, 0.00041f}, {62832, 180.0008f}, {65535, 195.49f}};
  for (const auto& [packed, degrees] : cases) {
    Receive(1, EncodePlayerSync({.heading = packed}));
    // One packed step is about 0.0057 degrees, so this tolerance is tighter than an error of one
    // step.
    EXPECT_NEAR(p.GetHeading(), degrees, 0.005f) << packed;
    EXPECT_EQ(p.GetPosition(), (V{7, 8, 9}));
  }
  // Wrapping into -180 to 180 would have turned the last value into -164.51.
  EXPECT_NEAR(p.GetHeading(), 195.49f, 0.005f);
}

TEST_F(OnFootSyncTest, TheFieldsOfAFullReportAreStored) {
  Players players(2);
  qor::Player& p = *players[1];
  // Bits 0 and 7 of the mask are set, and perBit supplies one block for each set bit, lowest
  // first. The second block therefore belongs to index 7, not index 1.
  MaskBlocks mask{.mask = 0x81, .e = {9, 9}, .perBit = {Bytes(255, 0x11), {0x22}}};
  Receive(1, EncodePlayerSync({.position = Vec3{10, -20, 30.5f},
                               .heading = 0,
                               .pedState = PedState{.flags = 0x2A, .health = 250, .second = 7, .armour = 40,
                                                    .third = 8, .fourth = 9},
                               .blocksAB = std::pair{Bytes{1}, Bytes{2, 2}},
                               .blockC = Bytes{3},
                               .blockD = Bytes(95, 4),
                               .blockF = Bytes{6, 6, 6},
                               .mask = mask}));
  EXPECT_EQ(p.GetPosition(), (V{10, -20, 30.5f}));
  EXPECT_FLOAT_EQ(p.GetHeading(), -180.0f);
  const qor::PlayerSyncState& s = p.SyncState();
  EXPECT_EQ(s.flags, 0x2A);
  EXPECT_EQ(s.health, 250);
  EXPECT_EQ(s.secondValue, 7);
  EXPECT_EQ(s.armour, 40);
  EXPECT_EQ(s.thirdValue, 8);
  EXPECT_EQ(s.fourthValue, 9);
  // The stored health stays as reported, while GetHealth takes 100 off: 250 reads as 150. Armour
  // is read without an offset.
  EXPECT_FLOAT_EQ(p.GetHealth(), 150.0f);
  EXPECT_FLOAT_EQ(p.GetArmour(), 40.0f);
  const qor::OnFootBlocks& b = p.SyncBlocks();
  // Blocks A to D land in indexes 0 to 3, the mask's own block e in 4 and F in 5.
  const std::pair<std::size_t, Bytes> blocks[] = {
      {0, {1}}, {1, {2, 2}}, {2, {3}}, {3, Bytes(95, 4)}, {4, {9, 9}}, {5, {6, 6, 6}}};
  for (const auto& [i, bytes] : blocks) {
    // The length has to match before the bytes are compared, as the comparison runs over the
    // expected length.
    ASSERT_EQ(b.blocks[i].length, bytes.size()) << i;
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), b.blocks[i].bytes.begin())) << i;
  }
  EXPECT_EQ(b.mask, 0x81);
  EXPECT_EQ(b.maskBlocks[0].length, 255u);
  EXPECT_EQ(b.maskBlocks[0].bytes[254], 0x11);
  EXPECT_EQ(b.maskBlocks[7].length, 1u);
  EXPECT_EQ(b.maskBlocks[7].bytes[0], 0x22);
}

TEST_F(OnFootSyncTest, StateFlagsWithoutHealthAndArmourReadFullHealthAndNoArmour) {
  Players players(2);
  // Health 80 and armour 30 differ from the defaults, so the second report cannot pass merely
  // because nothing was changed.
  Receive(1, EncodePlayerSync({.pedState = PedState{.flags = 0x00, .health = 180, .armour = 30}}));
  EXPECT_FLOAT_EQ(players[1]->GetHealth(), 80.0f);
  // Bits 0x01 and 0x04 say that health and armour are left out. Left out does not mean unchanged:
  // 80 becomes 100 and 30 becomes 0.
  Receive(1, EncodePlayerSync({.pedState = PedState{.flags = 0x05}}));
  EXPECT_FLOAT_EQ(players[1]->GetHealth(), 100.0f);
  EXPECT_FLOAT_EQ(players[1]->GetArmour(), 0.0f);
}

TEST_F(OnFootSyncTest, ABlockOf96BytesIsSkippedAndTheNextFieldReadAfterIt) {
  Players players(2);
  // This reference shows the player's live blocks, so the checks below see each later report
  // without fetching them again.
  const qor::OnFootBlocks& b = players[1]->SyncBlocks();
  Receive(1, EncodePlayerSync({.blockC = Bytes(10, 0xCC)}));
  // The reader has to step over all 96 bytes of block C, or block D would be read from the middle
  // of it.
  Receive(1, EncodePlayerSync({.blockC = Bytes(96, 0xEE), .blockD = Bytes{1, 2, 3}}));
  // The oversized block is not cut to fit; the ten bytes of the earlier report remain in place.
  EXPECT_EQ(b.blocks[2].length, 10u);
  EXPECT_EQ(b.blocks[2].bytes[9], 0xCC);
  ASSERT_EQ(b.blocks[3].length, 3u);
  EXPECT_EQ(b.blocks[3].bytes[2], 3);
  // A shorter block clears what the longer one left behind.
  Receive(1, EncodePlayerSync({.blockC = Bytes{7}}));
  EXPECT_EQ(b.blocks[2].length, 1u);
  // This byte was 0xCC before; changing only the length would have left it there.
  EXPECT_EQ(b.blocks[2].bytes[1], 0);
}

TEST_F(OnFootSyncTest, AnOnFootReportFromASeatedPlayerLeavesTheVehicleFirst) {
  Players players(2);
  qor::Vehicle* vehicle = NewVehicle();
  players[1]->SetVehicleSeat(vehicle, 2, qor::Player::kSeated);
  players[1]->StoreReportedHeading(10.0f);
  Receive(1, EncodePlayerSync({.heading = 0}));
  // The event shows heading 10, not -180: the exit is raised before the report's heading is
  // applied, so handlers see the player as he was in the vehicle.
  EXPECT_EQ(Events(), (std::vector<std::string>{"exit 1 " + Id(vehicle) + " heading 10"}));
  // Both directions of the link must be cleared, the seat in the vehicle and the vehicle in the
  // player.
  EXPECT_EQ(vehicle->GetOccupantAt(2), nullptr);
  EXPECT_EQ(players[1]->GetVehicle(), nullptr);
  EXPECT_EQ(players[1]->GetVehicleState(), qor::Player::kOnFoot);
  EXPECT_FLOAT_EQ(players[1]->GetHeading(), -180.0f);
}

TEST_F(OnFootSyncTest, ARefusedWeaponEndsTheReportUnrelayed) {
  Players players(2);
  Stream(1, 0);
  qor::Player& p = *players[1];
  p.GiveWeapon(kPistol, 10);
  Receive(1, EncodePlayerSync({.weapon = Weapon{kPistol, 10}}));
  // This also empties the queue, so the next check sees only what the refused report causes.
  ASSERT_EQ(Relays().size(), 1u);
  p.RemoveWeapon(kPistol);  // the client still holds it until it catches up
  Receive(1, EncodePlayerSync({.weapon = Weapon{kPistol, 9}, .blockF = Bytes{1}}));
  EXPECT_TRUE(Relays().empty());
  // Block F comes after the weapon and stays empty, which shows that the refusal stops the rest of
  // the report from being applied.
  EXPECT_EQ(p.SyncBlocks().blocks[5].length, 0u);
  // The refusal does not last: a following report with a different weapon is relayed and makes
  // that weapon current, although no GiveWeapon call preceded it here.
  Receive(1, EncodePlayerSync({.weapon = Weapon{kRifle, 30}}));
  EXPECT_EQ(Relays().size(), 1u);
  EXPECT_EQ(p.GetCurrentWeapon(), kRifle);
}

TEST_F(OnFootSyncTest, AnOnFootReportFromASlotWithoutAPlayerClosesIt) {
  Players players(1);
  Stream(0, 0);
  // Slot 6 has no player, since Players(1) fills slot 0 alone.
  Receive(6, EncodePlayerSync({.heading = 1}));
  ASSERT_EQ(Peer().closes.size(), 1u);
  EXPECT_EQ(Peer().closes[0].address, playertest::FakePlayerPeer::AddressOf(6));
  EXPECT_TRUE(Peer().closes[0].notify);
  EXPECT_EQ(Peer().closes[0].priority, LOW_PRIORITY);
  // A ped report from there is only ignored.
  Receive(6, EncodePedSync({}));
  EXPECT_EQ(Peer().closes.size(), 1u);
  EXPECT_TRUE(Relays().empty());
}

TEST_F(OnFootSyncTest, OutgoingSyncDisabledKeepsTheStateButRelaysNothing) {
  Players players(2);
  Stream(1, 0);
  players[1]->SetOutgoingSyncDisabled(true);
  Receive(1, EncodePlayerSync({.position = Vec3{1, 1, 1}}));
  Receive(1, EncodePedSync({}));
  // The switch affects sending only; the server still follows the player's position.
  EXPECT_EQ(players[1]->GetPosition(), (V{1, 1, 1}));
  EXPECT_TRUE(Relays().empty());
}

TEST_F(OnFootSyncTest, PedReportsApplyOnlyToPedsTheSenderControls) {
  Players players(3);
  Stream(1, 2);
  qor::Ped* mine = NewPed();
  qor::Ped* other = NewPed();
  mine->SetController(players[1], 1);
  other->SetController(players[2], 1);
  qor::Vehicle* vehicle = NewVehicle();

  // Flag 0x01 leaves out health, so the record carries armour alone. Heading 62832 is a full turn
  // in packed form and reads as 180.0008 after the offset.
  const PedRecord moved{.id = mine->GetId(), .seat = std::pair{vehicle->GetId(), std::uint8_t{1}},
                        .position = Vec3{4, 5, 6}, .heading = 62832, .weapon = Weapon{kRifle, 12},
                        .pedState = PedState{.flags = 0x01, .armour = 33}, .skipped = std::array<std::uint8_t, 4>{},
                        .blockC = Bytes{1, 2}};
  const Bytes report = EncodePedSync(std::vector<PedRecord>{moved});
  Receive(1, report);
  EXPECT_EQ(mine->GetPosition(), (V{4, 5, 6}));
  EXPECT_NEAR(mine->GetRotation().z, 180.0008f, 0.005f);
  EXPECT_EQ(mine->GetCurrentWeapon(), kRifle);
  EXPECT_EQ(mine->SyncData().armour, 33);
  EXPECT_EQ(mine->SyncBlocks().blocks[2].length, 2u);
  EXPECT_EQ(mine->GetVehicle(), vehicle);
  // The seat is recorded on the vehicle as well as on the ped, and the next report has to undo
  // both.
  EXPECT_EQ(vehicle->GetOccupantAt(1), mine);
  std::vector<Sent> sent = Relays();
  ASSERT_EQ(sent.size(), 1u);
  ExpectSyncRelay(sent[0], Relayed(report, 1), 1, {2});

  // Without the seat flag the ped is out of the vehicle again.
  Receive(1, EncodePedSync(std::vector<PedRecord>{{.id = mine->GetId()}}));
  EXPECT_EQ(mine->GetVehicle(), nullptr);
  EXPECT_EQ(vehicle->GetOccupantAt(1), nullptr);
  // The relay of the seatless report is discarded here, so that the last check of this test covers
  // the two refused packets only.
  Relays();

  // A second record for a ped of another player ends the packet: the first
  // keeps its effect, nothing is relayed.
  Receive(1, EncodePedSync(std::vector<PedRecord>{{.id = mine->GetId(), .position = Vec3{1, 1, 1}},
                                                  {.id = other->GetId(), .position = Vec3{2, 2, 2}}}));
  EXPECT_EQ(mine->GetPosition(), (V{1, 1, 1}));
  EXPECT_NE(other->GetPosition(), (V{2, 2, 2}));
  // A vehicle that does not exist ends it the same way.
  Receive(1, EncodePedSync(std::vector<PedRecord>{{.id = mine->GetId(), .seat = std::pair{std::uint16_t{999}, std::uint8_t{0}}}}));
  // Neither refused packet was collected on its own, so this one check covers both.
  EXPECT_TRUE(Relays().empty());
}

TEST_F(OnFootSyncTest, APedReportWithNoRecordsIsRelayedAsReceived) {
  Players players(2);
  Stream(1, 0);
  const Bytes report = EncodePedSync({});
  ASSERT_EQ(report, (Bytes{147, 0}));
  Receive(1, report);
  const std::vector<Sent> sent = Relays();
  ASSERT_EQ(sent.size(), 1u);
  // Sender 1 goes between the message id and the remaining zero byte as 1, 0.
  ExpectSyncRelay(sent[0], (Bytes{147, 1, 0, 0}), 1, {0});
}

// Dividers thin out the relays that use them (peds here): a receiver with
// divider n gets the n-th, 2n-th ... packet counted for him.
TEST_F(OnFootSyncTest, DistanceDividersThinOutFarReceivers) {
  Players players(5);
  // A divider of 0 acts like 1 and lets every packet through, as receivers 1 and 4 show.
  Stream(0, 1, qor::GetSyncDivider(8099.9f));   // 0: every packet
  Stream(0, 2, qor::GetSyncDivider(48400.0f));  // 15
  Stream(0, 3, 2);
  Stream(0, 4, 1);
  ASSERT_EQ(qor::GetSyncDivider(48400.0f), 15);
  std::map<std::uint16_t, std::vector<int>> got;
  // Thirty packets cover two full rounds of divider 15, so a counter that failed to start over
  // would miss packet 30.
  for (int packet = 1; packet <= 30; ++packet) {
    Receive(0, EncodePedSync({}));
    // The queue is collected after each packet, which is what ties a receiver to a packet number.
    for (const Sent& s : Relays())
      for (std::uint16_t r : s.targets) got[r].push_back(packet);
  }
  std::vector<int> all(30);
  std::iota(all.begin(), all.end(), 1);
  std::vector<int> even;
  for (int i = 2; i <= 30; i += 2) even.push_back(i);
  EXPECT_EQ(got[1], all);
  EXPECT_EQ(got[2], (std::vector<int>{15, 30}));
  EXPECT_EQ(got[3], even);
  EXPECT_EQ(got[4], all);
}

TEST_F(OnFootSyncTest, APacketThatReachesNobodyQueuesNoRecord) {
  Players players(3);
  Stream(0, 1, 15);
  Stream(0, 2, 20);
  Receive(0, EncodePedSync({}));
  // Both receivers are skipped, and no relay with an empty target list is left in the queue.
  EXPECT_TRUE(Relays().empty());
  // The counters ran: the 15th packet reaches player 1.
  for (int i = 2; i < 15; ++i) Receive(0, EncodePedSync({}));
  EXPECT_TRUE(Relays().empty());
  Receive(0, EncodePedSync({}));
  const std::vector<Sent> sent = Relays();
  ASSERT_EQ(sent.size(), 1u);
  // Player 2 has divider 20 and is not due until five packets later, so he is missing from the
  // targets.
  EXPECT_EQ(sent[0].targets, (std::vector<std::uint16_t>{1}));
}

// The threaded mode: the sync thread relays what the main thread has
// accepted already; the main thread relays the rest after applying it.
TEST_F(OnFootSyncTest, ThreadedModeRelaysTheSameWeaponFromTheSyncThreadAndANewOneFromTheMainThread) {
  // The argument chooses whether relays are packed into compressed batches; with false they are
  // sent one by one.
  UseThreadedMode(false);
  Players players(3);
  Stream(1, 0);
  Stream(1, 2);
  qor::Player& p = *players[1];
  p.GiveWeapon(kPistol, 10);
  // Events raised during the setup are dropped, leaving only the weapon change caused by the
  // report.
  Events().clear();

  const Bytes pistol = EncodePlayerSync({.position = Vec3{1, 2, 3}, .weapon = Weapon{kPistol, 10}});
  EXPECT_EQ(Receive(1, pistol), 0);  // not accepted yet: the main thread relays
  EXPECT_EQ(Events(), (std::vector<std::string>{"weapon 1 a2719263 1b06d571"}));
  std::vector<Sent> main = Relays();
  ASSERT_EQ(main.size(), 1u);
  ExpectSyncRelay(main[0], Relayed(pistol, 1), 1, {0, 2});
  // One thread relays a given packet, never both, or the streamers would receive it twice.
  EXPECT_TRUE(SyncThreadRelays().empty());

  // The bytes are the same as before; what has changed is the accepted weapon, which the main
  // thread published after applying the first report.
  EXPECT_EQ(Receive(1, pistol), 1);  // now the sync thread does
  EXPECT_TRUE(Relays().empty());
  std::vector<Sent> fromSync = SyncThreadRelays();
  ASSERT_EQ(fromSync.size(), 1u);
  ExpectSyncRelay(fromSync[0], Relayed(pistol, 1), 1, {0, 2});

  // Without a weapon in the report: the sync thread too.
  EXPECT_EQ(Receive(1, EncodePlayerSync({.heading = 5})), 1);
  EXPECT_EQ(SyncThreadRelays().size(), 1u);

  const Bytes rifle = EncodePlayerSync({.weapon = Weapon{kRifle, 30}});
  // The rifle differs from the accepted pistol, so the sync thread holds back until the main
  // thread has ruled on it.
  EXPECT_EQ(Receive(1, rifle), 0);
  EXPECT_TRUE(SyncThreadRelays().empty());
  main = Relays();
  ASSERT_EQ(main.size(), 1u);
  ExpectSyncRelay(main[0], Relayed(rifle, 1), 1, {0, 2});
  EXPECT_EQ(p.GetCurrentWeapon(), kRifle);
  // This cached value is what the sync thread compares with, so it must follow each weapon change
  // the main thread accepts.
  EXPECT_EQ(qor::SyncCache::Get(1).acceptedWeapon.load(), kRifle);
}

// A transport that runs the sync thread's relays late: each sender's packets
// are relayed every n-th only, to all his streamers, and the main thread
// relays none of the others either; once the transport keeps up again every
// packet goes.
TEST_F(OnFootSyncTest, ThreadedModeRelaysEveryNthPacketOfEachSenderWhileTheTransportIsLate) {
  UseThreadedMode(false);
  Players players(3);
  Stream(1, 0);
  Stream(1, 2);
  Stream(2, 1);
  qor::RelayShedding& shedding = qor::SyncRelayShedding();
  // The test passes its own times to Update, so it can move the clock forward without waiting.
  auto at = qor::RelayShedding::Clock::now() + std::chrono::hours(1);
  // A delay of 50 ms raises the divider to 2, which lets one packet in two through.
  shedding.Update(std::chrono::milliseconds(50), at);
  ASSERT_EQ(shedding.Divider(), 2u);
  // Shed is a running total, so only the difference from here on is checked.
  const std::uint64_t shedBefore = shedding.Shed();

  std::vector<Bytes> reports;
  // The headings 1000 to 1003 make the reports distinct, so a relay can be traced back to its
  // report.
  for (int i = 0; i < 4; ++i) reports.push_back(EncodePlayerSync({.heading = static_cast<std::uint16_t>(1000 + i)}));
  std::vector<Sent> relayed;
  for (const Bytes& report : reports) {
    // A shed packet also returns 1: it counts as dealt with, otherwise the main thread would relay
    // it after all.
    EXPECT_EQ(Receive(1, report), 1);
    EXPECT_EQ(Receive(2, report), 1);
    for (Sent& s : SyncThreadRelays()) relayed.push_back(std::move(s));
  }
  EXPECT_TRUE(Relays().empty());
  std::vector<Sent> fromOne, fromTwo;
  // Byte 1 is the low byte of the sender id, enough to tell senders 1 and 2 apart.
  for (Sent& s : relayed) (s.bytes[1] == 1 ? fromOne : fromTwo).push_back(std::move(s));
  ASSERT_EQ(fromOne.size(), 2u);
  ASSERT_EQ(fromTwo.size(), 2u);
  // Every other one: the first or the second report, then two later.
  const std::size_t first = fromOne[0].bytes == Relayed(reports[0], 1) ? 0 : 1;
  ExpectSyncRelay(fromOne[0], Relayed(reports[first], 1), 1, {0, 2});
  // With divider 2 the next relayed report is two further on: 0 and 2, or 1 and 3.
  ExpectSyncRelay(fromOne[1], Relayed(reports[first + 2], 1), 1, {0, 2});
  EXPECT_EQ(fromTwo[0].targets, (std::vector<std::uint16_t>{1}));
  // Two senders with four reports each make eight packets, of which four were relayed and four
  // shed.
  EXPECT_EQ(shedding.Shed() - shedBefore, 4u);

  // Updates without delay, two seconds apart, bring the divider down until it is 1 again.
  while (shedding.Divider() > 1) {
    at += std::chrono::seconds(2);
    shedding.Update(std::chrono::milliseconds(0), at);
  }
  EXPECT_EQ(Receive(1, reports[0]), 1);
  EXPECT_EQ(Receive(1, reports[1]), 1);
  // Two reports in a row both get through, which a divider of 2 would not allow.
  EXPECT_EQ(SyncThreadRelays().size(), 2u);
}

TEST_F(OnFootSyncTest, ThreadedModeWithCompressionPacksRelaysIntoTheReceiversBatches) {
  UseThreadedMode(true);
  Players players(3);
  Stream(1, 0);
  Stream(1, 2);
  const Bytes report = EncodePlayerSync({.heading = 100});
  ASSERT_EQ(Receive(1, report), 1);
  ASSERT_EQ(Receive(1, report), 1);
  EXPECT_TRUE(SyncThreadRelays().empty());  // waiting in the batches
  // Relays stay in the batches until a flush; the loop variable only counts the calls.
  for (std::uint16_t slot = 0; slot < 4; ++slot) qor::FlushSyncSlots(playertest::kSlots);
  std::vector<Sent> sent = SyncThreadRelays();
  // There is one packet per receiver, not per report: both reports share a batch for player 0 and
  // another for player 2.
  ASSERT_EQ(sent.size(), 2u);
  // A batch is the byte 135 followed by its relays, each with its length in bits as 16 bits, low
  // byte first. A relay of 40 bytes would be announced as 320, written 0x40, 0x01.
  Bytes batch{135};
  for (int i = 0; i < 2; ++i) {
    const Bytes relayed = Relayed(report, 1);
    batch.push_back(static_cast<std::uint8_t>(relayed.size() * 8));
    batch.push_back(static_cast<std::uint8_t>((relayed.size() * 8) >> 8));
    batch.insert(batch.end(), relayed.begin(), relayed.end());
  }
  std::vector<RakNet::SystemAddress> to;
  for (const Sent& s : sent) {
    EXPECT_EQ(s.bytes, batch);
    // Batches use a channel of their own instead of the sender's, which would be 2 here.
    EXPECT_EQ(s.channel, 10);
    // Sequenced delivery in RakNet discards a packet that arrives after a newer one on the same
    // channel, so an old batch cannot overwrite newer state.
    EXPECT_EQ(s.reliability, UNRELIABLE_SEQUENCED);
    to.push_back(s.address);
  }
  // Each batch is addressed to one receiver, and the test accepts them in either order.
  EXPECT_TRUE(std::find(to.begin(), to.end(), players[0]->GetAddress()) != to.end());
  EXPECT_TRUE(std::find(to.begin(), to.end(), players[2]->GetAddress()) != to.end());
}

}  // namespace
}  // namespace synctest
