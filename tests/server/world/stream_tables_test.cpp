// Stream tables and the per-player tables of the game state: their sizes, a
// leaving player wiped out of every row and vehicle, and refusal of a player
// count whose tables cannot fit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "server/world/GameState.h"
#include "server/world/StreamTables.h"

namespace {

using qor::StreamTables;
using qor::VehicleStreamedByTable;

TEST(StreamTablesRows, StartZeroedAndEmpty) {
  StreamTables tables;
  EXPECT_EQ(tables.Row(0), nullptr);
  tables.Init(5);
  EXPECT_EQ(tables.RowCount(), 5);
  EXPECT_EQ(tables.Row(5), nullptr);
  for (std::uint16_t r = 0; r < 5; ++r) {
    qor::StreamRow* row = tables.Row(r);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->players.empty() && row->vehicles.empty());
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(row->streamed[i], 0);
      EXPECT_EQ(row->squaredDistance[i], 0.0f);
      EXPECT_EQ(row->syncDivider[i], 0);
      EXPECT_EQ(row->syncCounter[i], 0);
    }
  }
}

TEST(StreamTablesRows, LeavingPlayerIsNoLongerStreamedAnywhere) {
  StreamTables tables;
  tables.Init(4);
  VehicleStreamedByTable vehicles(4);
  qor::SetVehicleStreamedByTable(&vehicles);
  // Player 2 is streamed to 0 and 3 (listed twice in 3's list), and has 0 and
  // 1 streamed itself; vehicles 7, 65535 and 0 (whose array was handed out
  // twice) are streamed by 2.
  auto stream = [&](std::uint16_t to, std::uint16_t id) {
    tables.Row(to)->streamed[id] = 1;
    tables.Row(to)->players.push_back(id);
  };
  stream(0, 2);
  stream(0, 1);
  stream(3, 2);
  tables.Row(3)->players.push_back(2);
  stream(2, 0);
  stream(2, 1);
  tables.Row(2)->vehicles = {7, 65535};
  vehicles.Acquire(7)[2] = 1;
  std::uint8_t* last = vehicles.Acquire(65535);
  last[2] = 1;
  last[1] = 1;
  vehicles.Acquire(0);
  std::uint8_t* zero = vehicles.Acquire(0);
  zero[2] = zero[3] = 1;

  tables.RemovePlayer(2);

  EXPECT_EQ(tables.Row(0)->players, std::vector<std::uint16_t>{1});
  EXPECT_EQ(tables.Row(0)->streamed[2], 0);
  EXPECT_EQ(tables.Row(0)->streamed[1], 1);
  EXPECT_TRUE(tables.Row(3)->players.empty());
  EXPECT_EQ(tables.Row(3)->streamed[2], 0);
  EXPECT_TRUE(tables.Row(2)->players.empty());
  EXPECT_EQ(std::count(tables.Row(2)->streamed, tables.Row(2)->streamed + 4, 0), 4);
  EXPECT_EQ(tables.Row(2)->vehicles, (std::vector<std::uint16_t>{7, 65535}));  // reset by the slot's next player
  EXPECT_EQ(vehicles.Find(7)[2], 0);
  EXPECT_EQ(last[2], 0);
  EXPECT_EQ(last[1], 1);
  EXPECT_EQ(zero[2], 0);
  EXPECT_EQ(zero[3], 1);
  EXPECT_EQ(vehicles.Find(8), nullptr);

  tables.RemovePlayer(9);  // no such row: nothing happens
  qor::SetVehicleStreamedByTable(nullptr);
}

TEST(StreamTablesVehicles, EverySixteenBitIdHasAnArrayThatIsReusedZeroed) {
  VehicleStreamedByTable vehicles(3);
  for (std::uint32_t id : {0u, 1000u, 65534u, 65535u}) {
    SCOPED_TRACE(id);
    const auto v = static_cast<std::uint16_t>(id);
    std::uint8_t* first = vehicles.Acquire(v);
    first[0] = first[2] = 1;
    std::uint8_t* again = vehicles.Acquire(v);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again[0] | again[1] | again[2], 0);
  }
}

TEST(PlayerTables, SizesGrowWithTheSquareWithoutOverflow) {
  EXPECT_EQ(qor::PlayerTablesBytes(1) - qor::PlayerTablesBytes(0), StreamTables::RowBytes(1) + 1);
  const std::size_t big = qor::PlayerTablesBytes(65535);
  EXPECT_GT(big, std::size_t{65535} * 65535 * 14);  // far beyond 32 bits
  const std::size_t thousand = qor::PlayerTablesBytes(1000);  // about 14 MB
  EXPECT_NO_THROW(qor::CheckPlayerTablesFit(1000, 2 * thousand));
  EXPECT_THROW(qor::CheckPlayerTablesFit(1000, 2 * thousand - 1), std::runtime_error);
  try {
    qor::CheckPlayerTablesFit(65535, std::size_t{24} << 30);
    FAIL() << "65535 players fit into 24 GB";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "\"maxplayers\" 65535 needs " + std::to_string(big / (1024 * 1024)) +
                  " MB for its per-player tables, more than half of the 24576 MB of memory of this machine. "
                  "Lower \"maxplayers\".");
  }
}

TEST(PairFlags, OneRowOfPlayerBytesPerPlayer) {
  qor::PairFlagMatrix one(1);
  ASSERT_NE(one.Row(0), nullptr);
  EXPECT_EQ(one.Row(1), nullptr);
  qor::PairFlagMatrix three(3);
  EXPECT_EQ(three.Row(2) - three.Row(0), 6);
  three.Row(1)[2] = 1;
  EXPECT_EQ(three.Row(0)[5], 1);  // rows are one block
}

}  // namespace
