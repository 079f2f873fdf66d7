// Event dispatch of the plug-in manager: which getters registration asks,
// the order handlers are called in, the stop rules and remote-event
// subscriptions.

#include "server/PluginManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/common/NameHash.h"

namespace {

using Log = std::vector<std::string>;

// One bundle that implements every handler kind and logs "<name>:<event>".
class Recorder final : public zavo::IEventHandler,
                       public zavo::IEntityHandler,
                       public zavo::IPlayerHandler,
                       public zavo::IVehicleHandler,
                       public zavo::IColshapeHandler,
                       public zavo::ICheckpointHandler,
                       public zavo::IBlipHandler,
                       public zavo::IReservedHandler,
                       public zavo::ITickHandler,
                       public zavo::ILocalEventHandler,
                       public zavo::IConnectionHandler,
                       public zavo::IDebugHandler,
                       public zavo::IServerHandler,
                       public zavo::IRpcHandler {
 public:
  // The log is held by reference and shared by the recorders of a test, so entries from different
  // handlers land in one sequence and their relative order can be checked. The log must outlive
  // the recorder.
  Recorder(std::string name, Log& log) : name_(std::move(name)), log_(log) {}

  // These flags are the answers the recorder gives back to the manager. With the defaults it
  // accepts connections and trailers and leaves local events unhandled, so a walk goes on to the
  // next handler unless a test changes a flag.
  bool acceptConnection = true;
  bool acceptTrailer = true;
  bool handleLocalEvent = false;
  // Optional hook run by OnTick after its log entry is written, so a hook that throws or registers
  // more handlers still leaves "tick" in the log.
  std::function<void()> onTick;

  // The slot numbers follow the order of the getters in this class, not the order the manager asks
  // in. The registration test reads them back from getterOrder, so renumbering here means changing
  // the list expected there.
  zavo::IEntityHandler* GetEntityHandler() override { return Asked(0, this); }
  zavo::IPlayerHandler* GetPlayerHandler() override { return Asked(1, this); }
  zavo::IVehicleHandler* GetVehicleHandler() override { return Asked(2, this); }
  zavo::IColshapeHandler* GetColshapeHandler() override { return Asked(3, this); }
  zavo::ICheckpointHandler* GetCheckpointHandler() override { return Asked(4, this); }
  zavo::IBlipHandler* GetBlipHandler() override { return Asked(5, this); }
  zavo::IReservedHandler* GetReservedHandler() override { return Asked(6, this); }
  zavo::ITickHandler* GetTickHandler() override { return Asked(7, this); }
  zavo::ILocalEventHandler* GetLocalEventHandler() override { return Asked(8, this); }
  zavo::IConnectionHandler* GetConnectionHandler() override { return Asked(9, this); }
  zavo::IDebugHandler* GetDebugHandler() override { return Asked(10, this); }
  zavo::IServerHandler* GetServerHandler() override { return Asked(11, this); }
  zavo::IRpcHandler* GetRpcHandler() override { return Asked(12, this); }

  void OnEntityCreated(zavo::IEntity*) override { Note("entityCreated"); }
  void OnEntityDestroyed(zavo::IEntity*) override { Note("entityDestroyed"); }
  void OnEntityModelChange(zavo::IEntity*, std::uint32_t m) override { Note("modelChange " + std::to_string(m)); }
  void OnPlayerJoin(zavo::IPlayer*) override { Note("join"); }
  void OnPlayerReady(zavo::IPlayer*) override { Note("ready"); }
  // A null reason is spelled out as "(null)", because appending a null char pointer to a
  // std::string is undefined behaviour.
  void OnPlayerQuit(zavo::IPlayer*, std::uint8_t type, const char* reason) override {
    Note("quit " + std::to_string(type) + " " + (reason ? reason : "(null)"));
  }
  void OnPlayerCommand(zavo::IPlayer*, const std::u16string& t) override { Note("command " + Narrow(t)); }
  void OnPlayerChat(zavo::IPlayer*, const std::u16string& t) override { Note("chat " + Narrow(t)); }
  void OnPlayerDeath(zavo::IPlayer*, std::uint32_t r, zavo::IPlayer*) override { Note("death " + std::to_string(r)); }
  void OnPlayerSpawn(zavo::IPlayer*) override { Note("spawn"); }
  void OnPlayerDamage(zavo::IPlayer*, float, float) override { Note("damage"); }
  // Only the second number is logged: raising the event with 4 and 5 must give "weapon 5", and
  // swapped arguments would show up as "weapon 4".
  void OnPlayerWeaponChange(zavo::IPlayer*, std::uint32_t, std::uint32_t n) override {
    Note("weapon " + std::to_string(n));
  }
  // Logs how many arguments arrived and doesn't read the cells, so tests can pass
  // default-constructed ones.
  void OnPlayerRemoteEvent(zavo::IPlayer*, std::uint64_t, const zavo::args_t& a) override {
    Note("remote " + std::to_string(a.count));
  }
  void OnPlayerReservedEvent(zavo::IPlayer*, std::uint64_t, std::uint64_t) override { Note("reservedEvent"); }
  // std::to_string takes the byte as an integer, so 200 is logged as "200" and not as a character.
  void OnPlayerClientByte(zavo::IPlayer*, std::uint8_t v) override { Note("byte " + std::to_string(v)); }
  void OnPlayerStartEnterVehicle(zavo::IPlayer*, zavo::IVehicle*, std::uint8_t s) override {
    Note("startEnter " + std::to_string(s));
  }
  void OnPlayerEnterVehicle(zavo::IPlayer*, zavo::IVehicle*, std::uint8_t s) override {
    Note("enter " + std::to_string(s));
  }
  void OnPlayerStartExitVehicle(zavo::IPlayer*, zavo::IVehicle*) override { Note("startExit"); }
  void OnPlayerExitVehicle(zavo::IPlayer*, zavo::IVehicle*) override { Note("exit"); }
  void OnVehicleDeath(zavo::IVehicle*, std::uint32_t, zavo::IPlayer*) override { Note("vehicleDeath"); }
  void OnVehicleSirenToggle(zavo::IVehicle*, bool) override { Note("siren"); }
  void OnVehicleHornToggle(zavo::IVehicle*, bool) override { Note("horn"); }
  bool OnTrailerAttached(zavo::IVehicle*, zavo::IVehicle*, bool) override {
    Note("trailer");
    return acceptTrailer;
  }
  void OnVehicleDamage(zavo::IVehicle*, float, float) override { Note("vehicleDamage"); }
  void OnPlayerEnterColshape(zavo::IPlayer*, zavo::IColshape*) override { Note("enterColshape"); }
  void OnPlayerExitColshape(zavo::IPlayer*, zavo::IColshape*) override { Note("exitColshape"); }
  void OnPlayerEnterCheckpoint(zavo::IPlayer*, zavo::ICheckpoint*) override { Note("enterCheckpoint"); }
  void OnPlayerExitCheckpoint(zavo::IPlayer*, zavo::ICheckpoint*) override { Note("exitCheckpoint"); }
  void OnBlipReserved1(std::uintptr_t, std::uintptr_t) override { Note("blip1"); }
  void OnBlipReserved2(std::uintptr_t, std::uintptr_t) override { Note("blip2"); }
  void OnReserved1(std::uintptr_t, std::uintptr_t) override { Note("reserved1"); }
  void OnReserved2(std::uintptr_t, std::uintptr_t) override { Note("reserved2"); }
  // The entry is written before the hook runs. The exception test and the late-registration test
  // both rely on "A:tick" coming first.
  void OnTick() override {
    Note("tick");
    if (onTick) onTick();
  }
  bool OnLocalEvent(std::uint64_t hash, const zavo::args_t&) override {
    Note("local " + std::to_string(hash));
    return handleLocalEvent;
  }
  bool OnIncomingConnection(const std::string& ip, const std::string&, const std::string&, std::uint64_t,
                            std::uint8_t) override {
    Note("connection " + ip);
    return acceptConnection;
  }
  void OnDebugEvent(std::uint32_t, std::uintptr_t) override { Note("debug"); }
  void OnServerShutdown() override { Note("shutdown"); }
  void OnReceiveRpc(zavo::IPlayer*, std::uint64_t, std::int32_t id, const zavo::args_t&) override {
    Note("receiveRpc " + std::to_string(id));
  }
  void OnResolveRpc(zavo::IPlayer*, std::uint64_t, std::int32_t id, const zavo::args_t&) override {
    Note("resolveRpc " + std::to_string(id));
  }
  void OnRejectRpc(zavo::IPlayer*, std::uint64_t, std::int32_t id, std::uint8_t reason) override {
    Note("rejectRpc " + std::to_string(id) + " " + std::to_string(reason));
  }

  // Slots in the order the manager asked for them, one entry per getter call, including calls
  // answered with null.
  std::vector<int> getterOrder;
  // Makes each getter answer null, which turns the recorder into a bundle with no handlers.
  bool returnNull = false;

 private:
  // T is deduced as Recorder, and the getter's return type then converts the pointer to the right
  // base. With this many bases that conversion may shift the address, while null stays null.
  template <class T>
  T* Asked(int slot, T* self) {
    getterOrder.push_back(slot);
    return returnNull ? nullptr : self;
  }
  void Note(const std::string& event) { log_.push_back(name_ + ":" + event); }
  // Cuts each UTF-16 unit down to one char, which keeps only ASCII text intact. Use plain ASCII in
  // texts that go through the recorder.
  static std::string Narrow(const std::u16string& t) { return std::string(t.begin(), t.end()); }

  std::string name_;
  Log& log_;
};

// Stand-in entity pointers: the manager passes them through untouched.
zavo::IPlayer* const kPlayer = reinterpret_cast<zavo::IPlayer*>(0x10);
zavo::IVehicle* const kVehicle = reinterpret_cast<zavo::IVehicle*>(0x20);

// Each test gets a fresh fixture, so its manager starts without registrations from other tests.
// The log is declared before the recorders because they keep a reference to it and members are
// destroyed in reverse order.
class PluginManagerTest : public ::testing::Test {
 protected:
  Log log;
  qor::PluginManager manager;
  Recorder a{"A", log};
  Recorder b{"B", log};

  // A goes in before B, and the expected logs depend on that order.
  void RegisterBoth() {
    manager.AddEventHandler(&a);
    manager.AddEventHandler(&b);
  }
};

// The expected list reads checkpoint, colshape, player, entity, vehicle, then tick to RPC. Slots 5
// and 6 are absent: the blip and reserved getters are not asked at all.
TEST_F(PluginManagerTest, RegistrationAsksElevenGettersInItsOwnOrder) {
  manager.AddEventHandler(&a);
  EXPECT_EQ(a.getterOrder, (std::vector<int>{4, 3, 1, 0, 2, 7, 8, 9, 10, 11, 12}));
}

// Null getters must leave nothing behind to be called. The test also fixes the answers given when
// nobody is listening: connections and trailers are accepted, and a local event counts as not
// handled.
TEST_F(PluginManagerTest, BundleWithoutHandlersAddsNothing) {
  a.returnNull = true;
  manager.AddEventHandler(&a);
  manager.OnTick();
  manager.OnPlayerJoin(kPlayer);
  manager.OnServerShutdown();
  EXPECT_TRUE(manager.OnIncomingConnection("1.2.3.4", "s", "n", 1, 0));
  EXPECT_TRUE(manager.OnTrailerAttached(kVehicle, nullptr, true));
  EXPECT_FALSE(manager.CallLocalEvent(1, zavo::args_t{}));
  EXPECT_TRUE(log.empty());
}

// One table row: the text expected after "A:" and "B:", and the call on the manager that should
// produce it.
struct DispatchCase {
  const char* event;
  std::function<void(qor::PluginManager&)> raise;
};

// Every dispatcher reaches handler A and then handler B with its arguments.
TEST_F(PluginManagerTest, EveryEventReachesTheHandlersInRegistrationOrder) {
  // The remote and RPC rows capture these by reference, so they must stay alive until the loop
  // ends. The count of 2 is what makes the expected text "remote 2".
  zavo::arg_t cells[2];
  const zavo::args_t args{2, cells};
  // Events with a log of another shape have tests of their own: leaving a vehicle gives two
  // entries per handler, and local events follow a stop rule. The connection and trailer rows
  // reach B only because both recorders accept by default.
  const std::vector<DispatchCase> cases = {
      {"entityCreated", [](auto& m) { m.OnEntityCreated(nullptr); }},
      {"entityDestroyed", [](auto& m) { m.OnEntityDestroyed(nullptr); }},
      {"modelChange 77", [](auto& m) { m.OnEntityModelChange(nullptr, 77); }},
      {"join", [](auto& m) { m.OnPlayerJoin(kPlayer); }},
      {"ready", [](auto& m) { m.OnPlayerReady(kPlayer); }},
      {"quit 2 bye", [](auto& m) { m.OnPlayerQuit(kPlayer, 2, "bye"); }},
      {"quit 0 (null)", [](auto& m) { m.OnPlayerQuit(kPlayer, 0, nullptr); }},
      {"command /go", [](auto& m) { m.OnPlayerCommand(kPlayer, u"/go"); }},
      {"chat hi", [](auto& m) { m.OnPlayerChat(kPlayer, u"hi"); }},
      {"death 9", [](auto& m) { m.OnPlayerDeath(kPlayer, 9, nullptr); }},
      {"spawn", [](auto& m) { m.OnPlayerSpawn(kPlayer); }},
      {"damage", [](auto& m) { m.OnPlayerDamage(kPlayer, 1, 2); }},
      {"weapon 5", [](auto& m) { m.OnPlayerWeaponChange(kPlayer, 4, 5); }},
      {"remote 2", [&](auto& m) { m.OnPlayerRemoteEvent(kPlayer, 1, args); }},
      {"reservedEvent", [](auto& m) { m.OnPlayerReservedEvent(kPlayer, 1, 2); }},
      {"byte 200", [](auto& m) { m.OnPlayerClientByte(kPlayer, 200); }},
      {"startEnter 3", [](auto& m) { m.OnPlayerStartEnterVehicle(kPlayer, kVehicle, 3); }},
      {"enter 4", [](auto& m) { m.OnPlayerEnterVehicle(kPlayer, kVehicle, 4); }},
      {"startExit", [](auto& m) { m.OnPlayerStartExitVehicle(kPlayer, kVehicle); }},
      {"connection 1.2.3.4", [](auto& m) { m.OnIncomingConnection("1.2.3.4", "s", "n", 1, 2); }},
      {"vehicleDeath", [](auto& m) { m.OnVehicleDeath(kVehicle, 1, nullptr); }},
      {"siren", [](auto& m) { m.OnVehicleSirenToggle(kVehicle, true); }},
      {"horn", [](auto& m) { m.OnVehicleHornToggle(kVehicle, false); }},
      {"trailer", [](auto& m) { m.OnTrailerAttached(kVehicle, kVehicle, true); }},
      {"vehicleDamage", [](auto& m) { m.OnVehicleDamage(kVehicle, 1, 2); }},
      {"enterColshape", [](auto& m) { m.OnPlayerEnterColshape(kPlayer, nullptr); }},
      {"exitColshape", [](auto& m) { m.OnPlayerExitColshape(kPlayer, nullptr); }},
      {"enterCheckpoint", [](auto& m) { m.OnPlayerEnterCheckpoint(kPlayer, nullptr); }},
      {"exitCheckpoint", [](auto& m) { m.OnPlayerExitCheckpoint(kPlayer, nullptr); }},
      {"tick", [](auto& m) { m.OnTick(); }},
      {"shutdown", [](auto& m) { m.OnServerShutdown(); }},
      {"receiveRpc 11", [&](auto& m) { m.OnReceiveRpc(kPlayer, 1, 11, args); }},
      {"resolveRpc 12", [&](auto& m) { m.OnResolveRpc(kPlayer, 1, 12, args); }},
      {"rejectRpc 13 3", [](auto& m) { m.OnRejectRpc(kPlayer, 1, 13, 3); }},
      {"debug", [](auto& m) { m.OnDebugEvent(1, 2); }},
  };
  RegisterBoth();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    // Without this, entries of earlier rows would pile up and the exact two-entry comparison would
    // fail from the second row on.
    log.clear();
    c.raise(manager);
    // Comparing the whole log catches a missing, repeated or swapped call as well as a wrong
    // argument.
    EXPECT_EQ(log, (Log{std::string("A:") + c.event, std::string("B:") + c.event}));
  }
}

// The recorder implements these handlers and would return itself from their getters, so the empty
// log comes from the manager and not from a lack of handlers. The blip getter's absence is checked
// by the registration order test.
TEST_F(PluginManagerTest, BlipAndReservedHandlersAreNeverCalled) {
  RegisterBoth();
  manager.OnReserved1(1, 2);
  manager.OnReserved2(1, 2);
  EXPECT_TRUE(log.empty());
}

// This is one walk with two calls per handler. Two separate walks would give A:startExit,
// B:startExit, A:exit, B:exit instead.
TEST_F(PluginManagerTest, ExitVehicleGivesEachHandlerStartExitThenExit) {
  RegisterBoth();
  manager.OnPlayerExitVehicle(kPlayer, kVehicle);
  EXPECT_EQ(log, (Log{"A:startExit", "A:exit", "B:startExit", "B:exit"}));
}

TEST_F(PluginManagerTest, StopRules) {
  RegisterBoth();

  // The first refusal decides: A says no, so B is not even asked.
  a.acceptConnection = false;
  EXPECT_FALSE(manager.OnIncomingConnection("9.9.9.9", "s", "n", 1, 0));
  EXPECT_EQ(log, (Log{"A:connection 9.9.9.9"}));

  log.clear();
  a.acceptConnection = true;
  // A now accepts and the last handler refuses. Two entries show that an acceptance doesn't end
  // the walk, and the false result that a later refusal still counts.
  b.acceptConnection = false;
  EXPECT_FALSE(manager.OnIncomingConnection("9.9.9.9", "s", "n", 1, 0));
  EXPECT_EQ(log.size(), 2u);

  log.clear();
  // Trailers follow the same rule as connections, where false ends the walk and becomes the
  // result.
  a.acceptTrailer = false;
  EXPECT_FALSE(manager.OnTrailerAttached(kVehicle, kVehicle, true));
  EXPECT_EQ(log, (Log{"A:trailer"}));

  log.clear();
  // Local events stop on the opposite answer: true means handled, which ends the walk before B.
  a.handleLocalEvent = true;
  EXPECT_TRUE(manager.CallLocalEvent(42, zavo::args_t{}));
  EXPECT_EQ(log, (Log{"A:local 42"}));

  log.clear();
  // With nobody handling the event, both handlers are asked and the caller gets false.
  a.handleLocalEvent = false;
  b.handleLocalEvent = false;
  EXPECT_FALSE(manager.CallLocalEvent(42, zavo::args_t{}));
  EXPECT_EQ(log, (Log{"A:local 42", "B:local 42"}));
}

// OnTick lets the exception through to its caller, which also ends the walk, so B has no entry.
// Compare the entity-destroyed test that follows, where the walk continues.
TEST_F(PluginManagerTest, AHandlerExceptionReachesTheCallerAndSkipsLaterHandlers) {
  RegisterBoth();
  a.onTick = [] { throw std::runtime_error("tick failed"); };
  EXPECT_THROW(manager.OnTick(), std::runtime_error);
  EXPECT_EQ(log, (Log{"A:tick"}));
}

TEST_F(PluginManagerTest, EntityDestroyedSurvivesThrowingHandlers) {
  class Thrower final : public zavo::IEventHandler, public zavo::IEntityHandler {
   public:
    zavo::IEntityHandler* GetEntityHandler() override { return this; }
    void OnEntityDestroyed(zavo::IEntity*) override { throw std::runtime_error("handler broke"); }
  } thrower;
  // The throwing bundle has to be registered first, since B's entry proves the walk goes on only
  // if B comes after the exception.
  manager.AddEventHandler(&thrower);
  manager.AddEventHandler(&b);
  // Capture begins right before the event so that only the manager's own output is compared: the
  // exception's what() text and a newline.
  testing::internal::CaptureStdout();
  manager.OnEntityDestroyed(nullptr);  // noexcept: an escaping exception would end the test binary
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "handler broke\n");
  EXPECT_EQ(log, (Log{"B:entityDestroyed"}));
}

TEST_F(PluginManagerTest, HandlersRegisteredDuringAnEventAreSafeAndJoinTheWalk) {
  // Owns the late recorders, as the manager is given plain pointers. Holding them by unique_ptr
  // keeps each recorder at a fixed address while this vector grows.
  std::vector<std::unique_ptr<Recorder>> late;
  manager.AddEventHandler(&a);
  a.onTick = [&] {
    // Registers only once, so a further tick of A would not add another 64 recorders.
    if (!late.empty()) return;
    // Enough registrations to make the list move in memory under the walk.
    for (int i = 0; i < 64; ++i) {
      late.push_back(std::make_unique<Recorder>("L" + std::to_string(i), log));
      manager.AddEventHandler(late.back().get());
    }
  };
  manager.OnTick();
  // One entry from A plus 64 from the late recorders. This must be an ASSERT, because front() and
  // back() on an empty log would be undefined.
  ASSERT_EQ(log.size(), 65u);
  EXPECT_EQ(log.front(), "A:tick");
  // The loop names the recorders L0 to L63, so the last one registered is also called last, within
  // the same tick. A walk that fixed its length at the start would have logged only A.
  EXPECT_EQ(log.back(), "L63:tick");
}

TEST_F(PluginManagerTest, ClearHandlersSilencesEveryListButKeepsSubscriptions) {
  RegisterBoth();
  int calls = 0;
  manager.AddRemoteEventHandler("ping", [&](zavo::IPlayer*, const zavo::args_t&) { ++calls; });
  manager.ClearHandlers();
  manager.OnTick();
  manager.OnServerShutdown();
  // The subscription is made by name but the event carries a hash, so the test derives it with
  // NameHash. The counter reaching 1 shows that the subscription outlived the clearing.
  manager.OnPlayerRemoteEvent(kPlayer, qor::NameHash("ping"), zavo::args_t{});
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(calls, 1);
}

TEST_F(PluginManagerTest, RemoteEventSubscriptionRunsAfterPlayerHandlersAndTheLatestWins) {
  RegisterBoth();
  // Replaced by the next subscription under the same name, so "first" must not appear in the log.
  manager.AddRemoteEventHandler("door", [&](zavo::IPlayer*, const zavo::args_t&) { log.push_back("first"); });
  manager.AddRemoteEventHandler("door", [&](zavo::IPlayer* p, const zavo::args_t& args) {
    EXPECT_EQ(p, kPlayer);
    log.push_back("second " + std::to_string(args.count));
  });
  zavo::arg_t cell;
  manager.OnPlayerRemoteEvent(kPlayer, qor::NameHash("door"), zavo::args_t{1, &cell});
  EXPECT_EQ(log, (Log{"A:remote 1", "B:remote 1", "second 1"}));

  log.clear();
  // A hash with no subscription is no error: the player handlers still run and nothing follows
  // them.
  manager.OnPlayerRemoteEvent(kPlayer, qor::NameHash("window"), zavo::args_t{});
  EXPECT_EQ(log, (Log{"A:remote 0", "B:remote 0"}));
}

// An empty callback is accepted when subscribed and throws std::bad_function_call only when the
// event arrives. The two log entries show that A and B had already run by then.
TEST_F(PluginManagerTest, EmptySubscriptionFailsAfterThePlayerHandlers) {
  RegisterBoth();
  manager.AddRemoteEventHandler("empty", zavo::RemoteEventCallback());
  EXPECT_THROW(manager.OnPlayerRemoteEvent(kPlayer, qor::NameHash("empty"), zavo::args_t{}), std::bad_function_call);
  EXPECT_EQ(log.size(), 2u);
}

// Replacing the entry could destroy the very closure that is running, so the manager has to keep
// that closure alive until it returns. The text is captured by value to place it inside the
// closure, where a premature destruction would affect it.
TEST_F(PluginManagerTest, SubscriptionMayReplaceItselfWhileRunning) {
  std::string state = "captured state";
  manager.AddRemoteEventHandler("swap", [&, state](zavo::IPlayer*, const zavo::args_t&) {
    // The replacement uses only fixture members, reached through this. It must not use state,
    // which would refer into the outer closure after that is gone.
    manager.AddRemoteEventHandler("swap", [&](zavo::IPlayer*, const zavo::args_t&) { log.push_back("new"); });
    log.push_back(state);  // the running callback's own capture must still be alive
  });
  manager.OnPlayerRemoteEvent(kPlayer, qor::NameHash("swap"), zavo::args_t{});
  // The second event finds the replacement, so the log gains "new" and not the captured text
  // again.
  manager.OnPlayerRemoteEvent(kPlayer, qor::NameHash("swap"), zavo::args_t{});
  EXPECT_EQ(log, (Log{"captured state", "new"}));
}

// The fixture tests build managers of their own, so this is where the shared instance is checked:
// it exists, and repeated calls return the same address.
TEST(PluginManagerInstance, IsOneProcessWideObject) {
  EXPECT_NE(qor::PluginManager::GetInstance(), nullptr);
  EXPECT_EQ(qor::PluginManager::GetInstance(), qor::PluginManager::GetInstance());
}

}  // namespace
