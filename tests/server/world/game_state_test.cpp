// Start-up of the game state as the server runs it: in a working directory of
// its own, with a configuration of one player slot.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "server/ServerConfig.h"
#include "server/world/GameState.h"
#include "server/world/StreamTables.h"
#include "server/ScratchDir.h"

namespace {

TEST(GameStateStartup, OnePlayerSlotGivesOneRowOfEveryTableAndAMapsFolder) {
  zavo_test::ScratchDir dir;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  dir.Write("conf.json", R"({"maxplayers": 1})");
  qor::ServerConfig config("conf.json");

  qor::WorldState& state = qor::WorldState::GetInstance();
  std::ostringstream out;
  std::streambuf* old = std::cout.rdbuf(out.rdbuf());
  qor::InitializeGameState(state);
  std::cout.rdbuf(old);
  std::filesystem::current_path(previous);

  EXPECT_EQ(out.str(), "");  // a new, empty maps folder prints nothing
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "maps"));
  EXPECT_EQ(qor::GetStreamTables(), &state.GetStreamTables());
  EXPECT_EQ(state.GetStreamTables().RowCount(), 1);
  ASSERT_NE(qor::GetPairFlagMatrix(), nullptr);
  EXPECT_EQ(qor::GetPairFlagMatrix()->Players(), 1);
  ASSERT_NE(qor::GetVehicleStreamedByTable(), nullptr);
  EXPECT_EQ(qor::GetVehicleStreamedByTable()->Players(), 1);
  EXPECT_NE(qor::GetVehicleStreamedByTable()->Acquire(65535), nullptr);
}

}  // namespace
