// Vehicle creation with the nearby-cells switch on: only the players in the
// 3 x 3 grid cells around the vehicle hear of it, those within the stream
// distance with its position.

#include "VehicleTestSupport.h"

namespace {

using namespace vehicletest;

class VehicleCreationGridTest : public VehicleTest {
 protected:
  static void SetUpTestSuite() {
    // Stream distance 300: cells of 300 units, searched around the vehicle.
    playertest::Server::Get(R"(, "stream-distance": 300, "grid-vehicle-creation": true)");
  }
};

TEST_F(VehicleCreationGridTest, OnlyPlayersOfTheNearbyCellsAreTold) {
  Players players(5);
  const V at[] = {{0, 0, 0}, {100, 100, 0}, {350, 0, 0}, {1000, 0, 0}, {10, 10, 0}};
  qor::StreamingGrid& grid = qor::StreamingGrid::GetInstance();
  // Player 4 stands next to the vehicle but the streaming step has not put
  // him into a cell yet.
  for (int i = 0; i < 4; ++i) {
    players[i]->SetPosition(at[i]);
    grid.MovePlayer(*players[i], at[i].x, at[i].y);
  }
  players[4]->SetPosition(at[4]);

  const auto sends = SendsOf([&] { NewVehicle({0, 0, 0}); });
  ASSERT_EQ(sends.size(), 2u);
  for (const nettest::Sent& s : sends) {
    if (MessageIdOf(s) == static_cast<std::uint16_t>(GameMessageId::CreateVehicleInRange)) {
      EXPECT_EQ(SortedTargets(s), (std::vector<std::uint16_t>{0, 1}));
    } else {
      EXPECT_EQ(MessageIdOf(s), static_cast<std::uint16_t>(GameMessageId::CreateVehicle));
      EXPECT_EQ(SortedTargets(s), (std::vector<std::uint16_t>{2}));
    }
  }
  for (int i = 0; i < 4; ++i) qor::LeaveGridCell(*players[i]);
}

}  // namespace
