/*
 * Client bytes run through the server's handler table, and the outcome is left where a test can
 * compare it. Dispatch wraps the bytes in a RakNet packet and calls the table directly. A handler
 * may then raise plug-in events, which the process-wide Recorder turns into short text lines,
 * close a connection on the fake peer, or send packets through the shared send path. That state
 * outlives a single test, so ClientMessageTest clears the recorder and the peer in its set-up and
 * makes the players leave in its tear-down.
 */
#pragma once
// What the client message tests share: the server of the player tests with
// the handlers registered, packets made by the protocol test client's
// encoders and dispatched as the receive path does, and a plug-in that
// records every event the handlers raise.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "server/PluginManager.h"
#include "server/network/MessageHandlers.h"
#include "tests/server/world/VehicleTestSupport.h"
#include "tools/bot/Messages.h"
#include "zavo/ICheckpoint.h"
#include "zavo/IColshape.h"
#include "zavo/IEventHandler.h"

namespace clientmsgtest {

using kindtest::Players;
using kindtest::V;
using zavo_bot::Arg;

// A null entity prints as "null" instead of being dereferenced, so a death without a killer reads
// "death 1 10 null".
template <class T>
std::string Id(const T* e) {
  return e != nullptr ? std::to_string(e->GetId()) : "null";
}

// The prefix keeps the type visible: the integer 1 gives "i1" and the string "1" gives "s:1". A
// binary value shows its length only, so two buffers of equal size look alike here.
inline std::string Cell(const zavo::arg_t& a) {
  switch (a.Type()) {
    case zavo::arg_type::Int32: return "i" + std::to_string(a.AsInt32());
    case zavo::arg_type::String: return "s:" + std::string(a.View());
    case zavo::arg_type::BinBuffer: return "bin" + std::to_string(a.length);
    case zavo::arg_type::Boolean: return a.AsBool() ? "true" : "false";
    case zavo::arg_type::Entity: return "e" + std::to_string(a.EntityKind()) + "/" + std::to_string(a.EntityId());
    case zavo::arg_type::Null: return "null";
    default: return "tag" + std::to_string(static_cast<int>(a.Type()));
  }
}

inline std::string Cells(const zavo::args_t& args) {
  std::string out = "[";
  // The space goes before every cell but the first, so no arguments give "[]" and two give "[i1
  // i2]".
  for (std::uint64_t i = 0; i < args.size(); ++i) out += (i ? " " : "") + Cell(args[i]);
  return out + "]";
}

// Every event the client message handlers raise, one line each.
class Recorder final : public zavo::IEventHandler,
                       public zavo::IPlayerHandler,
                       public zavo::IVehicleHandler,
                       public zavo::IColshapeHandler,
                       public zavo::ICheckpointHandler,
                       public zavo::IConnectionHandler,
                       public zavo::IRpcHandler {
 public:
  // The static initializer runs once, so the recorder is registered once however many tests call
  // this. The object is never deleted, which keeps the pointer held by the plug-in manager valid
  // until the process ends.
  static Recorder& Get() {
    static Recorder* recorder = [] {
      auto* r = new Recorder();
      qor::PluginManager::GetInstance()->AddEventHandler(r);
      return r;
    }();
    return *recorder;
  }

  zavo::IPlayerHandler* GetPlayerHandler() override { return this; }
  zavo::IVehicleHandler* GetVehicleHandler() override { return this; }
  zavo::IColshapeHandler* GetColshapeHandler() override { return this; }
  zavo::ICheckpointHandler* GetCheckpointHandler() override { return this; }
  zavo::IConnectionHandler* GetConnectionHandler() override { return this; }
  zavo::IRpcHandler* GetRpcHandler() override { return this; }

  void OnPlayerJoin(zavo::IPlayer* p) override { Log("join " + Id(p) + " " + p->GetName()); }
  void OnPlayerReady(zavo::IPlayer* p) override { Log("ready " + Id(p)); }
  // The log line names only the player. The UTF-16 text goes to texts unconverted, so a test can
  // compare it unit by unit, lone surrogates and zeros included.
  void OnPlayerCommand(zavo::IPlayer* p, const std::u16string& text) override {
    texts.push_back(text);
    Log("command " + Id(p));
  }
  void OnPlayerChat(zavo::IPlayer* p, const std::u16string& text) override {
    texts.push_back(text);
    Log("chat " + Id(p));
  }
  void OnPlayerDeath(zavo::IPlayer* p, std::uint32_t reason, zavo::IPlayer* killer) override {
    Log("death " + Id(p) + " " + std::to_string(reason) + " " + Id(killer));
  }
  void OnPlayerSpawn(zavo::IPlayer* p) override { Log("spawn " + Id(p)); }
  void OnPlayerRemoteEvent(zavo::IPlayer* p, std::uint64_t hash, const zavo::args_t& args) override {
    std::ostringstream line;
    line << "event " << Id(p) << " " << std::hex << hash << std::dec << " " << Cells(args);
    Log(line.str());
  }
  void OnPlayerClientByte(zavo::IPlayer* p, std::uint8_t value) override {
    Log("byte " + Id(p) + " " + std::to_string(value));
  }
  void OnVehicleDeath(zavo::IVehicle* v, std::uint32_t reason, zavo::IPlayer* killer) override {
    Log("vehicle death " + Id(v) + " " + std::to_string(reason) + " " + Id(killer));
  }
  // Logs nothing, so an attached trailer does not show up among the events a test compares.
  bool OnTrailerAttached(zavo::IVehicle*, zavo::IVehicle*, bool) override { return true; }
  void OnPlayerEnterColshape(zavo::IPlayer* p, zavo::IColshape* c) override { Log("enter colshape " + Id(p) + " " + Id(c)); }
  void OnPlayerExitColshape(zavo::IPlayer* p, zavo::IColshape* c) override { Log("exit colshape " + Id(p) + " " + Id(c)); }
  void OnPlayerEnterCheckpoint(zavo::IPlayer* p, zavo::ICheckpoint* c) override {
    Log("enter checkpoint " + Id(p) + " " + Id(c));
  }
  void OnPlayerExitCheckpoint(zavo::IPlayer* p, zavo::ICheckpoint* c) override {
    Log("exit checkpoint " + Id(p) + " " + Id(c));
  }
  // The line is written before the answer is given, so a refused connection is logged too.
  bool OnIncomingConnection(const std::string& ip, const std::string& serial, const std::string& club,
                            std::uint64_t clubId, std::uint8_t platform) override {
    Log("incoming " + ip + " " + serial + " " + club + " " + std::to_string(clubId) + " " + std::to_string(platform));
    return admit;
  }
  void OnReceiveRpc(zavo::IPlayer* p, std::uint64_t hash, std::int32_t callId, const zavo::args_t& args) override {
    std::ostringstream line;
    // The stream stays in hex until std::dec; without it, call id 41 would print as 29.
    // OnResolveRpc and OnRejectRpc print the hash in decimal instead.
    line << "rpc " << Id(p) << " " << std::hex << hash << std::dec << " " << callId << " " << Cells(args);
    Log(line.str());
  }
  void OnResolveRpc(zavo::IPlayer* p, std::uint64_t hash, std::int32_t callId, const zavo::args_t& values) override {
    Log("resolve " + Id(p) + " " + std::to_string(hash) + " " + std::to_string(callId) + " " + Cells(values));
  }
  void OnRejectRpc(zavo::IPlayer* p, std::uint64_t hash, std::int32_t callId, std::uint8_t reason) override {
    Log("reject " + Id(p) + " " + std::to_string(hash) + " " + std::to_string(callId) + " " + std::to_string(reason));
  }

  // Puts admit back to true as well, so a test that refuses connections does not refuse those of
  // the next one.
  void Reset() {
    log.clear();
    texts.clear();
    admit = true;
  }

  std::vector<std::string> log;
  std::vector<std::u16string> texts;
  bool admit = true;

 private:
  void Log(std::string line) { log.push_back(std::move(line)); }
};

// A packet from connection slot `sender` through the handler table.
inline void Dispatch(std::uint16_t sender, const zavo_bot::Bytes& bytes) {
  // RakNet's packet wants a writable pointer and the input is const, hence the copy. The packet
  // only borrows it, so the buffer has to live until the dispatch returns.
  std::vector<unsigned char> copy(bytes.begin(), bytes.end());
  RakNet::Packet packet{};
  packet.data = copy.data();
  packet.length = static_cast<unsigned>(copy.size());
  packet.guid.systemIndex = sender;
  // The address comes from the same slot as the system index, so a test can recognize a close or a
  // reply by AddressOf(sender).
  packet.systemAddress = playertest::FakePlayerPeer::AddressOf(sender);
  server::DispatchGameMessage(server::GetMessageHandlers(), packet);
}

class ClientMessageTest : public vehicletest::VehicleTest {
 protected:
  void SetUp() override {
    VehicleTest::SetUp();
    // Comes after the base set-up, so events raised while that runs are dropped as well.
    Recorder::Get().Reset();
    playertest::Server::Get().Peer().Clear();
  }
  void TearDown() override {
    // The players leave before the recorder is reset, so anything logged while they go cannot
    // reach the next test.
    playertest::LeaveAll();
    Recorder::Get().Reset();
    VehicleTest::TearDown();
  }
  // A reference to the live log, so a test can clear it halfway and go on comparing from there.
  static std::vector<std::string>& Events() { return Recorder::Get().log; }
  static playertest::FakePlayerPeer& Peer() { return playertest::Server::Get().Peer(); }
  // Takes the sends collected since the last call. Tests also call it and drop the result, to get
  // rid of the traffic of their own preparation.
  static std::vector<nettest::Sent> Sends() { return worldtest::SendPath::Get().FlushSends(); }
};

}  // namespace clientmsgtest
