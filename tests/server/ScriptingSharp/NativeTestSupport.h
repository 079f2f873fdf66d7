#pragma once
// What the native tests share: the server of the player tests (20 player
// slots, the fake transport peer, the send path sized and recorded), an empty
// main list at the start and end of every test, and the world emptied after
// each test.

#include <gtest/gtest.h>

#include <filesystem>

#include "CellText.h"
#include "server/ScratchDir.h"
#include "server/ScriptingSharp/ArgumentLists.h"
#include "server/ScriptingSharp/Natives.h"
#include "server/world/ListTestSupport.h"

namespace bridgetest {

namespace n = bridge::natives;
using kindtest::V;
using playertest::Join;

class NativeTest : public kindtest::ListTest {
 protected:
  NativeTest()
      : ListTest({qor::entity_t::Vehicle, qor::entity_t::Object, qor::entity_t::Pickup, qor::entity_t::Blip,
                  qor::entity_t::Checkpoint, qor::entity_t::Marker, qor::entity_t::Colshape,
                  qor::entity_t::TextLabel, qor::entity_t::DummyEntity, qor::entity_t::Ped}) {}
  void SetUp() override {
    ListTest::SetUp();
    bridge::MainList().Reset();
  }
  void TearDown() override {
    playertest::LeaveAll();
    ListTest::TearDown();
    bridge::MainList().Reset();
  }

  static std::vector<nettest::Sent> Sends() { return worldtest::SendPath::Get().FlushSends(); }
};

inline V At(const V* v) { return v != nullptr ? *v : V{-1, -1, -1}; }

// Runs `call` with a fresh scratch directory as the working directory (a
// rescan works on the folders below it).
template <class Call>
void InScratchDirectory(Call&& call) {
  zavo_test::ScratchDir dir;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  call();
  std::filesystem::current_path(previous);
}

}  // namespace bridgetest
