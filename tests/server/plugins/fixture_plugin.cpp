// A native plug-in built from the public plug-in headers alone, as a plug-in
// author builds one. Every event it registered for is printed as
// "<its file name>: <event> <arguments>" on standard output, so that tests can
// follow what reaches which plug-in in which order.
//
// Built in variants (compile definitions): FIXTURE_VERSION (default 6),
// FIXTURE_INIT_RESULT (default 1), FIXTURE_NO_INIT (no InitializePlugin).
//
// Behaviour switches, read through the configuration view at start:
//   fixture-stop-after-ticks  N > 0: after N ticks print how long they took and raise SIGINT
//   fixture-signal-at-init    1: raise SIGINT while initialising
//   fixture-block-shutdown    1: block in the server-shutdown handler (until a signal ends the process)
//   fixture-create-vehicle    1: create a vehicle while initialising and print its id
//   fixture-refuse-connections 1: refuse every incoming connection
//   fixture-call-proc-on-join  1: call the client procedure "fixtureProc" (one argument, 5) on every joining
//                              player and print "callProc <call id>"
//   fixture-local-event        a decimal event name hash: on the first tick create a vehicle and raise that
//                              local event with one cell of every kind (entity cells: that vehicle, one of
//                              kind 11, one of a vehicle already destroyed), then destroy the vehicle and raise
//                              the event again with its cell alone
//
// Remote events it handles: "fixture-remote" (printed), "fixture-dimension"
// (int32: the sender's new dimension), "fixture-voice" (int32: a player the
// sender's voice reaches).

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

// Every entity interface, so that building this file with the public
// headers alone shows they need nothing else.
#include "zavo/IBlip.h"
#include "zavo/ICheckpoint.h"
#include "zavo/IColshape.h"
#include "zavo/IDummyEntity.h"
#include "zavo/IMarker.h"
#include "zavo/IObject.h"
#include "zavo/IPed.h"
#include "zavo/IPickup.h"
#include "zavo/IPlayer.h"
#include "zavo/IPlayerPool.h"
#include "zavo/IPool.h"
#include "zavo/ITextLabel.h"
#include "zavo/IVehicle.h"
#include "zavo/IWorld.h"
#include "zavo/Plugin.h"

#ifndef FIXTURE_VERSION
// Returned as it stands by GetPluginVersion. The #ifndef lets a compile definition take its place
// without a redefinition.
#define FIXTURE_VERSION 6
#endif
#ifndef FIXTURE_INIT_RESULT
// InitializePlugin returns this as its very last step. A variant built with another value has
// therefore already printed its config line and registered its handlers by the time the caller
// sees the result.
#define FIXTURE_INIT_RESULT 1
#endif

namespace {

// dladdr finds the loaded object that contains this function's own address, so the name is that of
// the library file as it was loaded. Copies of one binary under different file names print
// different prefixes. The unnamed namespace gives the function internal linkage, so the address
// belongs to this library and not to a function of the same name in another plug-in.
std::string SelfName() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&SelfName), &info) == 0 || info.dli_fname == nullptr) return "?";
  const std::string path = info.dli_fname;
  // "/srv/plugins/a.so" gives "a.so". Without a slash find_last_of returns npos, and npos + 1
  // wraps to 0, which keeps the whole string.
  return path.substr(path.find_last_of('/') + 1);
}

// The flush after each line matters when standard output is a pipe: without it the text could sit
// in the buffer while a test waits for it, or be lost when a signal ends the process.
void Say(const std::string& line) { std::cout << SelfName() << ": " << line << '\n' << std::flush; }

// ASCII as it is, every other UTF-16 unit as \uXXXX.
std::string Narrow(const std::u16string& text) {
  std::string out;
  // An escape takes six characters and the terminator. A char16_t is at most 0xFFFF, so %04x
  // cannot produce more than four digits.
  char unit[8];
  for (char16_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(unit, sizeof unit, "\\u%04x", static_cast<unsigned>(c));
      out += unit;
    }
  }
  return out;
}
// The address in decimal, which lets a test recognise the same entity from line to line while it
// lives. A null pointer, such as an absent killer, prints as 0.
std::string Ptr(const void* p) { return std::to_string(reinterpret_cast<std::uintptr_t>(p)); }

// Builds a bracketed list with one entry per cell, in order. The form of an entry tells its type:
// an Int32 of 5 is 5, an Int64 of 5 is 5L and a string "5" is '5'. No arguments at all give [].
std::string Describe(const zavo::args_t& args) {
  std::string out = "[";
  for (const zavo::arg_t& a : args) {
    // The opening bracket makes the size 1, so anything longer means that an entry is already
    // there. This works because each case below appends at least one character.
    if (out.size() > 1) out += ",";
    switch (a.Type()) {
      case zavo::arg_type::Int32: out += std::to_string(a.AsInt32()); break;
      case zavo::arg_type::String: out += "'" + std::string(a.View()) + "'"; break;
      case zavo::arg_type::Int64: out += std::to_string(a.AsInt64()) + "L"; break;
      case zavo::arg_type::Boolean: out += a.AsBool() ? "true" : "false"; break;
      case zavo::arg_type::Null: out += "null"; break;
      // Only the length is shown, since the bytes need not be printable: three bytes read as bin3.
      case zavo::arg_type::BinBuffer: out += "bin" + std::to_string(a.length); break;
      case zavo::arg_type::Entity:
        out += "e" + std::to_string(a.EntityKind()) + ":" + std::to_string(a.EntityId());
        break;
      // A type without a case of its own shows just its number. It still takes up an entry, so the
      // count and positions of the entries match the cells.
      default: out += "tag" + std::to_string(static_cast<int>(a.Type())); break;
    }
  }
  return out + "]";
}

// One object serves as the event handler and as each of the ten handlers that its getters hand
// out. The callbacks mostly turn their arguments into one line for Say. InitializePlugin fills the
// public fields before it registers the object, and the callbacks only read them afterwards.
class Recorder final : public zavo::IEventHandler,
                       public zavo::IEntityHandler,
                       public zavo::IPlayerHandler,
                       public zavo::IVehicleHandler,
                       public zavo::IColshapeHandler,
                       public zavo::ICheckpointHandler,
                       public zavo::ITickHandler,
                       public zavo::ILocalEventHandler,
                       public zavo::IConnectionHandler,
                       public zavo::IServerHandler,
                       public zavo::IRpcHandler {
 public:
  // Zero or a negative number means that OnTick never stops the server.
  int stopAfterTicks = 0;
  bool blockShutdown = false;
  bool refuseConnections = false;
  bool callProcOnJoin = false;

  // In each getter the conversion to the return type selects the matching base subobject, so the
  // returned addresses can differ although they belong to one object. Replacing it with a
  // reinterpret_cast would break the calls.
  zavo::IEntityHandler* GetEntityHandler() override { return this; }
  zavo::IPlayerHandler* GetPlayerHandler() override { return this; }
  zavo::IVehicleHandler* GetVehicleHandler() override { return this; }
  zavo::IColshapeHandler* GetColshapeHandler() override { return this; }
  zavo::ICheckpointHandler* GetCheckpointHandler() override { return this; }
  zavo::ITickHandler* GetTickHandler() override { return this; }
  zavo::ILocalEventHandler* GetLocalEventHandler() override { return this; }
  zavo::IConnectionHandler* GetConnectionHandler() override { return this; }
  zavo::IServerHandler* GetServerHandler() override { return this; }
  zavo::IRpcHandler* GetRpcHandler() override { return this; }

  // Nothing is called on the entity here or in OnEntityDestroyed. Only its address is printed, so
  // the line does not depend on how far the entity is set up or torn down.
  void OnEntityCreated(zavo::IEntity* e) override { Say("entityCreated " + Ptr(e)); }
  void OnEntityDestroyed(zavo::IEntity* e) override { Say("entityDestroyed " + Ptr(e)); }
  void OnEntityModelChange(zavo::IEntity* e, std::uint32_t old) override {
    Say("entityModelChange " + Ptr(e) + " " + std::to_string(old));
  }

  void OnPlayerJoin(zavo::IPlayer* p) override {
    Say("playerJoin " + Ptr(p));
    if (!callProcOnJoin) return;
    // The cell lives on the stack for the length of the call, and the 1 passed to CallProc is the
    // number of cells behind the pointer.
    zavo::arg_t five;
    five.SetInt32(5);
    Say("callProc " + std::to_string(p->CallProc("fixtureProc", &five, 1)));
  }
  void OnPlayerReady(zavo::IPlayer* p) override { Say("playerReady " + Ptr(p)); }
  void OnPlayerQuit(zavo::IPlayer* p, std::uint8_t type, const char* reason) override {
    // A null reason has to be replaced before it is joined to the text, because making a
    // std::string from a null pointer is undefined.
    Say("playerQuit " + Ptr(p) + " " + std::to_string(type) + " " + (reason ? reason : "(null)"));
  }
  void OnPlayerCommand(zavo::IPlayer* p, const std::u16string& c) override {
    Say("playerCommand " + Ptr(p) + " " + Narrow(c));
  }
  void OnPlayerChat(zavo::IPlayer* p, const std::u16string& t) override { Say("playerChat " + Ptr(p) + " " + Narrow(t)); }
  void OnPlayerDeath(zavo::IPlayer* p, std::uint32_t reason, zavo::IPlayer* killer) override {
    Say("playerDeath " + Ptr(p) + " " + std::to_string(reason) + " " + Ptr(killer));
  }
  void OnPlayerSpawn(zavo::IPlayer* p) override { Say("playerSpawn " + Ptr(p)); }
  void OnPlayerDamage(zavo::IPlayer* p, float health, float armor) override {
    // The casts cut off the fraction, so 99.9 prints as 99, and they avoid the six decimals
    // std::to_string gives a float.
    Say("playerDamage " + Ptr(p) + " " + std::to_string(static_cast<int>(health)) + " " +
        std::to_string(static_cast<int>(armor)));
  }
  void OnPlayerWeaponChange(zavo::IPlayer* p, std::uint32_t o, std::uint32_t n) override {
    Say("playerWeaponChange " + Ptr(p) + " " + std::to_string(o) + " " + std::to_string(n));
  }
  void OnPlayerRemoteEvent(zavo::IPlayer* p, std::uint64_t hash, const zavo::args_t& args) override {
    Say("playerRemoteEvent " + Ptr(p) + " " + std::to_string(hash) + " " + Describe(args));
  }
  void OnPlayerClientByte(zavo::IPlayer* p, std::uint8_t v) override {
    // std::to_string treats the byte as a number, so 65 prints as 65, where streaming it directly
    // would print the letter A.
    Say("playerClientByte " + Ptr(p) + " " + std::to_string(v));
  }
  void OnPlayerStartEnterVehicle(zavo::IPlayer* p, zavo::IVehicle* v, std::uint8_t seat) override {
    Say("playerStartEnterVehicle " + Ptr(p) + " " + Ptr(v) + " " + std::to_string(seat));
  }
  void OnPlayerEnterVehicle(zavo::IPlayer* p, zavo::IVehicle* v, std::uint8_t seat) override {
    Say("playerEnterVehicle " + Ptr(p) + " " + Ptr(v) + " " + std::to_string(seat));
  }
  void OnPlayerStartExitVehicle(zavo::IPlayer* p, zavo::IVehicle* v) override {
    Say("playerStartExitVehicle " + Ptr(p) + " " + Ptr(v));
  }
  void OnPlayerExitVehicle(zavo::IPlayer* p, zavo::IVehicle* v) override {
    Say("playerExitVehicle " + Ptr(p) + " " + Ptr(v));
  }

  void OnVehicleDeath(zavo::IVehicle* v, std::uint32_t reason, zavo::IPlayer* killer) override {
    Say("vehicleDeath " + Ptr(v) + " " + std::to_string(reason) + " " + Ptr(killer));
  }
  void OnVehicleSirenToggle(zavo::IVehicle* v, bool on) override { Say("vehicleSiren " + Ptr(v) + " " + (on ? "on" : "off")); }
  void OnVehicleHornToggle(zavo::IVehicle* v, bool on) override { Say("vehicleHorn " + Ptr(v) + " " + (on ? "on" : "off")); }
  bool OnTrailerAttached(zavo::IVehicle* v, zavo::IVehicle* t, bool attached) override {
    Say("trailerAttached " + Ptr(v) + " " + Ptr(t) + " " + (attached ? "yes" : "no"));
    // The answer is the same for attaching and detaching, so it never depends on the arguments.
    return true;
  }
  void OnVehicleDamage(zavo::IVehicle* v, float body, float engine) override {
    Say("vehicleDamage " + Ptr(v) + " " + std::to_string(static_cast<int>(body)) + " " +
        std::to_string(static_cast<int>(engine)));
  }

  void OnPlayerEnterColshape(zavo::IPlayer* p, zavo::IColshape* c) override {
    Say("playerEnterColshape " + Ptr(p) + " " + Ptr(c));
  }
  void OnPlayerExitColshape(zavo::IPlayer* p, zavo::IColshape* c) override {
    Say("playerExitColshape " + Ptr(p) + " " + Ptr(c));
  }
  void OnPlayerEnterCheckpoint(zavo::IPlayer* p, zavo::ICheckpoint* c) override {
    Say("playerEnterCheckpoint " + Ptr(p) + " " + Ptr(c));
  }
  void OnPlayerExitCheckpoint(zavo::IPlayer* p, zavo::ICheckpoint* c) override {
    Say("playerExitCheckpoint " + Ptr(p) + " " + Ptr(c));
  }

  void OnTick() override {
    using Clock = std::chrono::steady_clock;
    // The clock starts inside the first tick, not when the plug-in is loaded. Stopping after 11
    // ticks therefore measures the ten intervals between them.
    if (++ticks_ == 1) {
      firstTick_ = Clock::now();
      Say("first tick");
      // A hash of 0 means that the switch is off. The start time is already taken, so the time
      // spent raising the events counts towards the measured span.
      if (localEventHash != 0) RaiseEveryCellKind();
    }
    // The test for equality makes this happen once, even if more ticks arrive after the signal has
    // been handled.
    if (stopAfterTicks > 0 && ticks_ == stopAfterTicks) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - firstTick_);
      Say(std::to_string(ticks_) + " ticks in " + std::to_string(spent.count()) + " ms");
      raise(SIGINT);
    }
  }

  bool OnLocalEvent(std::uint64_t hash, const zavo::args_t& args) override {
    // The hash is printed in decimal, the notation that fixture-local-event is given in, so the
    // two can be compared as text.
    Say("localEvent " + std::to_string(hash) + " " + Describe(args));
    return false;
  }

  bool OnIncomingConnection(const std::string& ip, const std::string& serial, const std::string& name,
                            std::uint64_t id, std::uint8_t platform) override {
    Say("incomingConnection " + ip + " " + serial + " " + name + " " + std::to_string(id) + " " +
        std::to_string(platform));
    // The line is printed before the verdict, so a refused connection leaves its trace as well.
    return !refuseConnections;
  }

  void OnServerShutdown() override {
    Say("serverShutdown");
    if (!blockShutdown) return;
    Say("blocking shutdown");
    // 600 sleeps of 100 ms limit the wait to about a minute. A signal that is handled and returns
    // cuts short only the sleep it interrupts, and the loop goes on.
    for (int i = 0; i < 600; ++i) usleep(100'000);  // a second signal ends the process long before
  }

  void OnReceiveRpc(zavo::IPlayer* p, std::uint64_t hash, std::int32_t id, const zavo::args_t& args) override {
    Say("receiveRpc " + Ptr(p) + " " + std::to_string(hash) + " " + std::to_string(id) + " " + Describe(args));
  }
  void OnResolveRpc(zavo::IPlayer* p, std::uint64_t hash, std::int32_t id, const zavo::args_t& values) override {
    Say("resolveRpc " + Ptr(p) + " " + std::to_string(hash) + " " + std::to_string(id) + " " + Describe(values));
  }
  void OnRejectRpc(zavo::IPlayer* p, std::uint64_t hash, std::int32_t id, std::uint8_t reason) override {
    Say("rejectRpc " + Ptr(p) + " " + std::to_string(hash) + " " + std::to_string(id) + " " +
        std::to_string(reason));
  }

  // Set in InitializePlugin and not owned. RaiseEveryCellKind and the fixture-voice callback reach
  // the server through it.
  zavo::IMultiplayer* mp = nullptr;
  std::uint64_t localEventHash = 0;

 private:
  // Each call creates another vehicle with the same values. The caller has to destroy it.
  zavo::IVehicle* NewVehicle() {
    return mp->GetVehiclePool().New(0x2B26F456, {1.0f, 2.0f, 3.0f}, "CELLS", 255, 0, 0.0f, 1, 0);
  }

  void RaiseEveryCellKind() {
    zavo::IVehicle* vehicle = NewVehicle();
    zavo::IVehicle* gone = NewVehicle();
    // The id is read before Destroy, because the pointer must not be used afterwards. No vehicle
    // is created between the destruction and the first event, so cell 13 carries an id whose
    // vehicle is gone.
    const std::uint16_t goneId = gone->GetId();
    gone->Destroy();
    // The size has to agree with the count given to args_t and with the number in the printed
    // line.
    zavo::arg_t cells[15];
    cells[0].SetInt32(-1);
    cells[1].SetInt64(-1);
    cells[2].SetFloat(1.5f);
    cells[3].SetString("text");
    cells[4].value[0] = 2;  // a boolean byte that is neither 0 nor 1
    // Writing the value directly does not set the type, so it is set by hand.
    cells[4].type = zavo::arg_type::Boolean;
    cells[5].SetVector(1.0f, 2.0f, 3.0f);
    cells[6].SetObject("[1,{\"a\":2}]");
    // Text that breaks off after the opening brace, as a counterpart to the well-formed JSON in
    // the cell before.
    cells[7].SetObject("{");
    // The length is passed explicitly: the literal has a fourth byte, its terminator, which is not
    // part of the data.
    cells[8].SetBinary("\x01\x02\x03", 3);
    cells[9].SetNull();
    cells[10].type = static_cast<zavo::arg_type>(7);
    cells[11].SetEntity(1, vehicle->GetId());
    cells[12].SetEntity(11, 0);
    cells[13].SetEntity(1, goneId);
    cells[14].SetObject("");
    // Printed before the call, so a test knows which vehicle id to expect and where the event
    // lines begin.
    Say("raising local event with 15 cells, vehicle " + std::to_string(vehicle->GetId()));
    mp->CallLocalEvent(localEventHash, zavo::args_t{15, cells});
    vehicle->Destroy();
    // The address of cell 11 with a count of 1 makes a list of that cell alone. Its contents are
    // those of the first call, but the vehicle it names has just been destroyed.
    mp->CallLocalEvent(localEventHash, zavo::args_t{1, &cells[11]});
  }

  int ticks_ = 0;
  std::chrono::steady_clock::time_point firstTick_;
};

// Its address is handed to the server and the callbacks below use it without a capture, so it
// needs static storage rather than the lifetime of InitializePlugin.
Recorder g_recorder;

}  // namespace

// Stands outside the #ifndef below, so the FIXTURE_NO_INIT variant still reports a version.
ZAVO_PLUGIN_EXPORT std::int32_t GetPluginVersion() { return FIXTURE_VERSION; }

#ifndef FIXTURE_NO_INIT
ZAVO_PLUGIN_EXPORT std::uintptr_t InitializePlugin(zavo::IMultiplayer* mp) {
  zavo::IConfig& config = mp->GetConfig();
  // With neither key configured this prints "config 7 none", which shows the defaults being used.
  Say("config " + std::to_string(config.GetInt("fixture-number", 7)) + " " +
      config.GetString("fixture-greeting", "none"));
  g_recorder.stopAfterTicks = config.GetInt("fixture-stop-after-ticks", 0);
  g_recorder.blockShutdown = config.GetInt("fixture-block-shutdown", 0) != 0;
  g_recorder.refuseConnections = config.GetInt("fixture-refuse-connections", 0) != 0;
  g_recorder.callProcOnJoin = config.GetInt("fixture-call-proc-on-join", 0) != 0;
  g_recorder.mp = mp;
  // Read as text because a 64-bit hash may not fit an int. Text that does not start with a number
  // gives 0, which leaves the switch off.
  g_recorder.localEventHash = std::strtoull(config.GetString("fixture-local-event", "0").c_str(), nullptr, 10);

  // Registered only after the fields above are set, so no callback can run with half of the
  // switches in place.
  mp->AddEventHandler(&g_recorder);
  // The word remoteEventCallback differs from the playerRemoteEvent of the Recorder, so the output
  // tells which of the two routes delivered an event.
  mp->AddRemoteEventHandler("fixture-remote", [](zavo::IPlayer* p, const zavo::args_t& args) {
    Say("remoteEventCallback " + Ptr(p) + " " + Describe(args));
  });
  // The sender moves to the dimension of the first argument (an int32).
  mp->AddRemoteEventHandler("fixture-dimension", [](zavo::IPlayer* p, const zavo::args_t& args) {
    if (args.size() < 1) return;
    // A negative argument wraps around: -1 becomes dimension 4294967295.
    p->SetDimension(static_cast<std::uint32_t>(args[0].AsInt32()));
    // Prints what GetDimension returns rather than the argument, so the line shows the dimension
    // that took effect.
    Say("dimension " + Ptr(p) + " " + std::to_string(p->GetDimension()));
  });
  // The sender's voice reaches the player whose id is the first argument.
  mp->AddRemoteEventHandler("fixture-voice", [](zavo::IPlayer* p, const zavo::args_t& args) {
    if (args.size() < 1) return;
    // The argument is cut to 16 bits, so 65537 selects player 1.
    zavo::IPlayer* target = g_recorder.mp->GetPlayerPool().GetAt(static_cast<std::uint16_t>(args[0].AsInt32()));
    p->EnableVoiceTo(target);
    Say("voice " + Ptr(p) + " " + Ptr(target));
  });
  if (config.GetInt("fixture-create-vehicle", 0) != 0) {
    zavo::IVehicle* vehicle = mp->GetVehiclePool().New(0x2B26F456, {1.0f, 2.0f, 3.0f}, "FIXTURE", 255, 0, 0.0f, 1, 0);
    Say(vehicle != nullptr ? "vehicle " + std::to_string(vehicle->GetId()) : std::string("no vehicle"));
  }
  // Comes last, so the handlers are registered and the vehicle line is printed before the signal
  // is raised.
  if (config.GetInt("fixture-signal-at-init", 0) != 0) raise(SIGINT);
  return FIXTURE_INIT_RESULT;
}
#endif
