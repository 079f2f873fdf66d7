#pragma once
// What the sync tests share: the server of the player tests (20 slots, a
// recording transport for both send queues), packets made by the protocol
// test client's encoders and handed to the receive path as it does (in the
// threaded mode the sync thread's pre-handling first), stream rows set up by
// hand, and a plug-in that records the events the handlers raise.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/PluginManager.h"
#include "server/network/NetSyncThread.h"
#include "server/network/PacketDispatch.h"
#include "server/network/SyncCache.h"
#include "server/world/StreamTables.h"
#include "tests/server/world/VehicleTestSupport.h"
#include "tools/bot/SyncPackets.h"
#include "zavo/IEventHandler.h"

namespace synctest {

using kindtest::Players;
using kindtest::V;
using nettest::Sent;
using zavo_bot::Bytes;

inline std::string Id(const zavo::IEntity* e) { return e != nullptr ? std::to_string(e->GetId()) : "null"; }

// The player and vehicle events of the sync handlers, one line each.
class SyncEvents final : public zavo::IEventHandler, public zavo::IPlayerHandler, public zavo::IVehicleHandler {
 public:
  static SyncEvents& Get() {
    static SyncEvents* events = [] {
      auto* e = new SyncEvents();
      qor::PluginManager::GetInstance()->AddEventHandler(e);
      return e;
    }();
    return *events;
  }
  zavo::IPlayerHandler* GetPlayerHandler() override { return this; }
  zavo::IVehicleHandler* GetVehicleHandler() override { return this; }

  void OnPlayerStartEnterVehicle(zavo::IPlayer* p, zavo::IVehicle* v, std::uint8_t seat) override {
    Log("start enter " + Id(p) + " " + Id(v) + " " + std::to_string(seat) + Seat(p));
    if (refuseEntry) p->RemoveFromVehicle();
  }
  void OnPlayerEnterVehicle(zavo::IPlayer* p, zavo::IVehicle* v, std::uint8_t seat) override {
    Log("enter " + Id(p) + " " + Id(v) + " " + std::to_string(seat) + Seat(p));
  }
  void OnPlayerExitVehicle(zavo::IPlayer* p, zavo::IVehicle* v) override {
    Log("exit " + Id(p) + " " + Id(v) + " heading " + std::to_string(static_cast<int>(p->GetHeading())));
  }
  void OnPlayerWeaponChange(zavo::IPlayer* p, std::uint32_t from, std::uint32_t to) override {
    char line[64];
    std::snprintf(line, sizeof line, "weapon %u %08x %08x", p->GetId(), from, to);
    Log(line);
  }
  bool OnTrailerAttached(zavo::IVehicle* v, zavo::IVehicle* t, bool attached) override {
    Log(std::string(attached ? "attach " : "detach ") + Id(v) + " " + Id(t));
    return allowTrailer;
  }

  void Reset() {
    log.clear();
    refuseEntry = false;
    allowTrailer = true;
  }

  std::vector<std::string> log;
  bool refuseEntry = false;
  bool allowTrailer = true;

 private:
  static std::string Seat(zavo::IPlayer* p) { return " (seat " + std::to_string(p->GetSeat()) + ")"; }
  void Log(std::string line) { log.push_back(std::move(line)); }
};

class SyncTest : public vehicletest::VehicleTest {
 protected:
  void SetUp() override {
    // Before any player joins: the mode decides whether players get a sync
    // cache entry.
    qor::InitializeSyncSettings(false, false, playertest::kSlots);
    VehicleTest::SetUp();
    qor::StreamTables& tables = *qor::GetStreamTables();
    for (std::uint16_t id = 0; id < tables.RowCount(); ++id) {
      qor::StreamRow& row = *tables.Row(id);
      row.players.clear();
      for (std::uint16_t other = 0; other < tables.RowCount(); ++other) {
        row.streamed[other] = 0;
        row.syncDivider[other] = 0;
        row.syncCounter[other] = 0;
      }
    }
    SyncEvents::Get().Reset();
    playertest::Server::Get().Peer().Clear();
    Sends();
    SyncThreadRelays();
  }
  void TearDown() override {
    playertest::LeaveAll();
    SyncEvents::Get().Reset();
    VehicleTest::TearDown();
    qor::InitializeSyncSettings(false, false, playertest::kSlots);
  }

  // The threaded sync mode, compression on or off; call before players join.
  static void UseThreadedMode(bool compression) {
    qor::InitializeSyncSettings(compression, true, playertest::kSlots);
  }

  static std::vector<std::string>& Events() { return SyncEvents::Get().log; }
  static playertest::FakePlayerPeer& Peer() { return playertest::Server::Get().Peer(); }
  // Everything the outgoing queue sends, game messages included.
  static std::vector<Sent> Sends() { return worldtest::SendPath::Get().FlushSends(); }
  // The sync packets among what the outgoing (main thread) or the broadcast
  // (sync thread) queue sends: the game messages the world sends along (a
  // seat change, a weapon given) are left out.
  static std::vector<Sent> Relays() { return SyncPacketsOf(Sends()); }
  static std::vector<Sent> SyncThreadRelays() { return SyncPacketsOf(worldtest::SendPath::Get().FlushBroadcastSends()); }
  static std::vector<Sent> SyncPacketsOf(std::vector<Sent> sent) {
    std::erase_if(sent, [](const Sent& s) { return s.bytes.empty() || s.bytes[0] == 0xD2; });
    return sent;
  }

  // `receiver` streams `sender` (and the other way round) with this divider
  // in the sender's row.
  static void Stream(std::uint16_t sender, std::uint16_t receiver, std::int32_t divider = 0) {
    qor::StreamTables& tables = *qor::GetStreamTables();
    qor::StreamRow& row = *tables.Row(sender);
    row.players.push_back(receiver);
    row.streamed[receiver] = 1;
    row.syncDivider[receiver] = divider;
    tables.Row(receiver)->streamed[sender] = 1;
  }

  // The packet from slot `sender` through the receive path: in the threaded
  // mode the sync thread pre-handles it first. Returns the pre-handled flag.
  static std::uint8_t Receive(std::uint16_t sender, const Bytes& bytes, std::uint32_t passTime = 0) {
    std::vector<unsigned char> copy(bytes.begin(), bytes.end());
    RakNet::Packet packet{};
    packet.data = copy.data();
    packet.length = static_cast<unsigned>(copy.size());
    packet.guid.systemIndex = sender;
    packet.guid.g = 0x1000 + sender;
    packet.systemAddress = playertest::FakePlayerPeer::AddressOf(sender);
    packet.preHandled = qor::IsThreadedSyncMode() ? qor::PreHandlePacket(packet, passTime) : 0;
    qor::HandlePacket(packet);
    return packet.preHandled;
  }

  static Bytes Tail(const Bytes& packet, std::size_t from = 1) {
    return Bytes(packet.begin() + static_cast<std::ptrdiff_t>(from), packet.end());
  }
  // The relayed form: first byte, sender id, (ping), the rest unchanged.
  static Bytes Relayed(const Bytes& packet, std::uint16_t sender, std::optional<std::uint16_t> ping = std::nullopt) {
    Bytes out{packet[0], static_cast<std::uint8_t>(sender), static_cast<std::uint8_t>(sender >> 8)};
    if (ping) {
      out.push_back(static_cast<std::uint8_t>(*ping));
      out.push_back(static_cast<std::uint8_t>(*ping >> 8));
    }
    out.insert(out.end(), packet.begin() + 1, packet.end());
    return out;
  }

  static void ExpectSyncRelay(const Sent& s, const Bytes& bytes, std::uint16_t sender,
                              const std::vector<std::uint16_t>& receivers) {
    EXPECT_EQ(s.bytes, bytes);
    EXPECT_EQ(s.bits, bytes.size() * 8);
    EXPECT_EQ(s.priority, HIGH_PRIORITY);
    EXPECT_EQ(s.reliability, UNRELIABLE_SEQUENCED);
    EXPECT_EQ(s.channel, sender % 30 + 1);
    EXPECT_FALSE(s.broadcast);
    EXPECT_EQ(s.targets, receivers);
  }
};

}  // namespace synctest
