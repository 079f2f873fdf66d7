// Controller notices with the default setting: vehicles tell the players
// that stream them, peds tell everyone and hand their state to the new
// controller.

#include "ControllerTestSupport.h"

namespace {

using worldtest::Bytes;
using worldtest::SendPath;

class EntityControllerTest : public worldtest::ControllerFixture {};

// Player and flag are compared together: repeating both queues nothing, not even a dropped record,
// while a new flag alone counts as a change.
TEST_F(EntityControllerTest, AnUnchangedControllerSendsNothing) {
  ped->SetController(4, 1);
  SendPath::Get().Flush();
  ped->SetController(4, 1);
  EXPECT_TRUE(SendPath::Get().Flush().empty());
  ped->SetController(4, 2);  // same player, another flag
  const auto sent = SendPath::Get().FlushSends();
  // Two sends because the ped has a controller: the bare notice for the others, then the one with
  // state for player 4.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bytes, Notice(*ped, 4, 2));
  EXPECT_EQ(ped->GetControllerFlag(), 2);
}

TEST_F(EntityControllerTest, VehicleNoticeGoesToItsStreamers) {
  // The streamers alone decide who hears of a vehicle's controller; the new controller gets the
  // notice here because it is one of them.
  vehicle->streamers = {4, 6};
  vehicle->SetController(4, 1);
  const auto sent = SendPath::Get().FlushSends();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, Notice(*vehicle, 4, 1));
  EXPECT_EQ(sent[0].targets, (std::vector<std::uint16_t>{4, 6}));
  EXPECT_EQ(sent[0].priority, MEDIUM_PRIORITY);
  EXPECT_EQ(sent[0].reliability, RELIABLE);
  EXPECT_FALSE(vehicle->lastFromWorker);
  EXPECT_EQ(vehicle->GetController(), 4);

  // Nobody streams it: the record is dropped.
  vehicle->streamers.clear();
  // The worker path queues the same kind of notice and differs here in the flag it leaves behind.
  vehicle->SetControllerFromWorker(6, 1);
  EXPECT_TRUE(vehicle->lastFromWorker);
  // The notice does not fall back to everyone when no one streams the vehicle: the record stays
  // unsent, yet the controller changes to 6.
  const auto all = SendPath::Get().Flush();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_FALSE(all[0].IsSend());
  EXPECT_EQ(vehicle->GetController(), 6);
}

TEST_F(EntityControllerTest, PedWithoutControllerTellsEveryone) {
  ped->SetController(4, 1);
  SendPath::Get().Flush();
  // 0xFFFF stands for no controller. With nobody to receive the state, a single bare notice to
  // everyone is enough.
  ped->SetController(0xFFFF, 0);
  const auto sent = SendPath::Get().FlushSends();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, Notice(*ped, 0xFFFF, 0));
  EXPECT_TRUE(worldtest::IsToAll(sent[0]));
  EXPECT_EQ(sent[0].priority, HIGH_PRIORITY);
  EXPECT_EQ(sent[0].reliability, RELIABLE_ORDERED);
}

TEST_F(EntityControllerTest, PedControllerAloneGetsTheStateBlock) {
  ped->SetController(4, 3);
  const auto sent = SendPath::Get().FlushSends();
  ASSERT_EQ(sent.size(), 2u);
  // Everyone else: the bare notice.
  EXPECT_EQ(sent[0].bytes, Notice(*ped, 4, 3));
  // Player 4 is left out here because he gets the longer message below; otherwise he would receive
  // the notice twice.
  EXPECT_EQ(sent[0].targets, (std::vector<std::uint16_t>{2, 6}));
  // The controller: the notice and the ped's state.
  EXPECT_EQ(sent[1].bytes, WithState(Notice(*ped, 4, 3)));
  // The state goes to the controller alone, in a second send after the bare notice.
  EXPECT_EQ(sent[1].targets, (std::vector<std::uint16_t>{4}));
  for (const auto& s : sent) {
    EXPECT_EQ(s.priority, HIGH_PRIORITY);
    EXPECT_EQ(s.reliability, RELIABLE_ORDERED);
  }
}

TEST_F(EntityControllerTest, WorkersTellEveryoneAboutPedsWithoutState) {
  // The same change through SetController would split into two sends, one of them with state. From
  // a worker it stays one bare notice that includes the controller.
  ped->SetControllerFromWorker(4, 1);
  const auto sent = SendPath::Get().FlushSends();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, Notice(*ped, 4, 1));
  EXPECT_TRUE(worldtest::IsToAll(sent[0]));
}

TEST_F(EntityControllerTest, OtherKindsStoreTheControllerAndTellNobody) {
  object->SetController(2, 1);
  EXPECT_EQ(object->GetController(), 2);
  // A record is queued but is no send, unlike an unchanged controller, which queues nothing.
  const auto all = SendPath::Get().Flush();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_FALSE(all[0].IsSend());
}

TEST_F(EntityControllerTest, ControllerMessagesAreNeverBatched) {
  // With a batch open, the alpha message is collected while the controller notice still leaves on
  // its own, ahead of the batch.
  server::StartBatch();
  // Using 0xFFFF keeps this to one notice; a real controller would add a second send with the
  // state.
  ped->SetController(0xFFFF, 5);
  ped->SetAlpha(1);
  const auto sent = SendPath::Get().FlushSends();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bytes, Notice(*ped, 0xFFFF, 5));
  EXPECT_EQ(sent[1].bytes[0], 0x87);  // the batch with the alpha message
}

}  // namespace
