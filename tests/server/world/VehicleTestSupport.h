#pragma once
// What the vehicle tests share: the server of the player tests (20 player
// slots, stream distance 500), vehicles created the way the pools create
// them, a plug-in that records the vehicle and exit events and can refuse
// trailers or run code inside an event, and readers for what was sent.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ListTestSupport.h"
#include "server/PluginManager.h"
#include "server/world/Ped.h"
#include "server/world/Player.h"
#include "server/world/StreamTables.h"
#include "server/world/StreamingGrid.h"
#include "server/world/Vehicle.h"

namespace vehicletest {

using kindtest::BitBuilder;
using kindtest::Bits;
using kindtest::BitsOf;
using kindtest::Message;
using kindtest::Players;
using kindtest::V;
using qor::GameMessageId;
using qor::Vehicle;

// Vehicle and player-exit events as a plug-in receives them.
class VehicleEvents final : public zavo::IEventHandler, public zavo::IVehicleHandler, public zavo::IPlayerHandler {
 public:
  static VehicleEvents& Get() {
    static VehicleEvents* events = [] {
      auto* e = new VehicleEvents();
      qor::PluginManager::GetInstance()->AddEventHandler(e);
      return e;
    }();
    return *events;
  }

  zavo::IVehicleHandler* GetVehicleHandler() override { return this; }
  zavo::IPlayerHandler* GetPlayerHandler() override { return this; }

  bool OnTrailerAttached(zavo::IVehicle* vehicle, zavo::IVehicle* trailer, bool attached) override {
    log.push_back(std::string(attached ? "attach " : "detach ") + Id(vehicle) + " " + Id(trailer));
    if (onTrailer) onTrailer(vehicle, trailer, attached);
    return answer;
  }
  void OnVehicleSirenToggle(zavo::IVehicle* vehicle, bool on) override {
    log.push_back("siren " + Id(vehicle) + (on ? " on" : " off"));
  }
  void OnVehicleHornToggle(zavo::IVehicle* vehicle, bool on) override {
    log.push_back("horn " + Id(vehicle) + (on ? " on" : " off"));
  }
  void OnPlayerStartExitVehicle(zavo::IPlayer* player, zavo::IVehicle* vehicle) override {
    log.push_back("start exit " + Id(player) + " " + Id(vehicle));
  }
  void OnPlayerExitVehicle(zavo::IPlayer* player, zavo::IVehicle* vehicle) override {
    log.push_back("exit " + Id(player) + " " + Id(vehicle));
  }

  void Reset() {
    log.clear();
    answer = true;
    onTrailer = nullptr;
  }

  std::vector<std::string> log;
  bool answer = true;
  std::function<void(zavo::IVehicle*, zavo::IVehicle*, bool)> onTrailer;

 private:
  static std::string Id(const zavo::IEntity* e) { return e != nullptr ? std::to_string(e->GetId()) : "null"; }
};

class VehicleTest : public kindtest::ListTest {
 protected:
  VehicleTest() : ListTest({qor::entity_t::Vehicle, qor::entity_t::Ped}) {}
  void SetUp() override {
    ListTest::SetUp();
    VehicleEvents::Get().Reset();
    // Rows keep the vehicles of a slot's earlier player until the streaming
    // step runs; every test starts with none.
    qor::StreamTables& tables = *qor::GetStreamTables();
    for (std::uint16_t id = 0; id < tables.RowCount(); ++id) tables.Row(id)->vehicles.clear();
  }
  void TearDown() override {
    VehicleEvents::Get().Reset();
    ListTest::TearDown();
  }

  static std::vector<std::string>& Log() { return VehicleEvents::Get().log; }

  // A vehicle as the plug-in pool creates one: heading only, palette
  // colours 0 and 0.
  static Vehicle* NewVehicle(const V& position = {}, float heading = 0.0f, std::uint32_t dimension = 0,
                             const std::string& plate = "") {
    return qor::CreateEntity<Vehicle>(0xB779A091u, position, V{0, 0, heading}, plate, std::uint8_t{255},
                                      std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}, 0u, 0u, dimension);
  }
  static qor::Ped* NewPed(const V& position = {}) {
    return qor::CreateEntity<qor::Ped>(0x9C9EFFD8u, position, true, false, false, 0.0f, false, 0u);
  }

  static std::vector<std::uint16_t> SortedTargets(const nettest::Sent& s) {
    std::vector<std::uint16_t> t = s.targets;
    std::sort(t.begin(), t.end());
    return t;
  }
  static std::uint16_t MessageIdOf(const nettest::Sent& s) {
    return s.bytes.size() >= 3 ? static_cast<std::uint16_t>(s.bytes[1] | s.bytes[2] << 8) : 0xFFFF;
  }
};

}  // namespace vehicletest
