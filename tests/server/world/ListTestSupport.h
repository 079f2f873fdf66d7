#pragma once
// For the tests of messages addressed to lists of players (blip routes,
// showing and hiding checkpoints and markers) and of ped controllers: the
// server of the player tests, with maxplayers 20 and a fake peer, and real
// players in its slots.

#include <cstdint>
#include <vector>

#include "KindTestSupport.h"
#include "PlayerTestSupport.h"

namespace kindtest {

inline constexpr std::uint16_t kMaxPlayers = playertest::kSlots;

class ListTest : public KindTest {
 protected:
  using KindTest::KindTest;
  void SetUp() override {
    playertest::Server::Get();
    KindTest::SetUp();
  }
};

// Players in slots 0 .. n-1, released when the test ends.
class Players {
 public:
  explicit Players(std::uint16_t n) {
    for (std::uint16_t id = 0; id < n; ++id) players_.push_back(playertest::Join(id));
  }
  ~Players() { playertest::LeaveAll(); }
  qor::Player* operator[](std::size_t i) const { return players_[i]; }
  // The first n as the plug-in interface hands them over.
  std::vector<zavo::IPlayer*> First(std::size_t n) const { return {players_.begin(), players_.begin() + n}; }

 private:
  std::vector<qor::Player*> players_;
};

}  // namespace kindtest
