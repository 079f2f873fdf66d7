/*
 * Each test gets three connected players and one vehicle, ped and object, with the send queue
 * emptied after creation and again after teardown, so a test sees just the messages it causes and
 * can compare them with the expected bytes built here.
 */
#pragma once
// Entities and players for the controller notice tests.

#include "WorldTestSupport.h"

namespace worldtest {

using ControlledVehicle = TestKind<qor::entity_t::Vehicle>;
using ControlledPed = TestKind<qor::entity_t::Ped>;
using ControlledObject = TestKind<qor::entity_t::Object>;

// Players 2, 4 and 6 are connected.
class ControllerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::uint16_t id : {2, 4, 6}) {
      // Raw storage and placement new, because teardown frees the memory itself with the matching
      // ::operator delete.
      void* memory = ::operator new(sizeof(TestPlayer));
      players_.push_back(::new (memory) TestPlayer(id));
    }
    vehicle = Create<ControlledVehicle>();
    ped = Create<ControlledPed>();
    object = Create<ControlledObject>();
    SendPath::Get().Flush();
  }
  void TearDown() override {
    // Called through the fixture's pointers, so a test must leave all three entities alive.
    vehicle->Destroy();
    ped->Destroy();
    object->Destroy();
    for (TestPlayer* p : players_) {
      // The id is read before the release; the storage then comes back through TakeRecycled, one
      // block per released player.
      qor::EntityRegistry<TestPlayer>::Get().Release(p->GetId());
      ::operator delete(qor::EntityRegistry<TestPlayer>::Get().TakeRecycled());
    }
    SendPath::Get().Flush();
  }

  // Message 121 without a state block.
  static Bytes Notice(const qor::Entity& e, std::uint16_t controller, std::uint8_t flag) {
    return Expect(121).Put(e.GetType()).Put(e.GetId()).Put(controller).Put(flag);
  }
  // Takes a copy, so the caller's notice stays unchanged.
  static Bytes WithState(Bytes message) {
    message.push_back(0xAB);  // the stand-in ped's state block
    return message;
  }

  ControlledVehicle* vehicle = nullptr;
  ControlledPed* ped = nullptr;
  ControlledObject* object = nullptr;

 private:
  std::vector<TestPlayer*> players_;
};

}  // namespace worldtest
