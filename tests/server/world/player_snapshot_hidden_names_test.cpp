// With "hide-global-player-names" on, the join snapshot carries no player
// names. The setting is read once per process, so this has a process of its
// own.

#include "PlayerTestSupport.h"

namespace {

TEST(PlayerSnapshotHiddenNames, EveryRecordHasAnEmptyName) {
  playertest::Server::Get(R"(, "hide-global-player-names": true)");
  for (const char* name : {"Ivy", ""}) {
    SCOPED_TRACE(name);
    qor::Player* p = playertest::Join(6, name);
    EXPECT_EQ(p->GetName(), name);
    EXPECT_EQ(playertest::SnapshotOf(*p), (worldtest::Bytes)playertest::ByteBuilder()
                                              .Put<std::uint16_t>(6)
                                              .Put<std::uint32_t>(0)
                                              .Put<std::uint32_t>(0x705E61F2)
                                              .Put<std::uint8_t>(255)
                                              .Put<std::uint16_t>(0)
                                              .Put<std::uint32_t>(1u << 21)
                                              .Put<std::uint32_t>(0)
                                              .Raw({255, 255, 255})
                                              .Repeat(0, 40)
                                              .Put<std::uint16_t>(0));
    playertest::Leave(p);
  }
  worldtest::SendPath::Get().Flush();
}

}  // namespace
