// C# scripting inside one process: the real runtime runs the test host and
// the test resource; server events are raised through the plug-in manager,
// after a native handler standing in for a plug-in, and what managed code saw
// and did is read back from the host's record, the world and the send path.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CSharpRuntime.h"
#include "NativeTestSupport.h"
#include "server/ScriptingSharp/EventHandler.h"
#include "server/ScriptingSharp/NativeTable.h"
#include "server/common/NameHash.h"
#include "server/world/Checkpoint.h"
#include "server/world/Colshape.h"
#include "server/world/Player.h"
#include "server/world/Vehicle.h"
#include "tools/bot/Messages.h"

namespace {

using namespace bridgetest;
using qor::NameHashRt;

// A native plug-in's handler, registered before the C# one: it notes whether
// managed code had already heard of an event when it heard of it itself, and
// takes the local event "native-takes".
class NativeHandler final : public zavo::IEventHandler,
                            public zavo::IPlayerHandler,
                            public zavo::ILocalEventHandler,
                            public zavo::IConnectionHandler {
 public:
  zavo::IPlayerHandler* GetPlayerHandler() override { return this; }
  zavo::ILocalEventHandler* GetLocalEventHandler() override { return this; }
  zavo::IConnectionHandler* GetConnectionHandler() override { return this; }

  void OnPlayerCommand(zavo::IPlayer*, const std::u16string&) override {
    managedHeardFirst = !CSharpRuntime::Get().TakeLog().empty();
    ++commands;
  }
  bool OnLocalEvent(std::uint64_t hash, const zavo::args_t&) override { return hash == NameHashRt("native-takes"); }
  bool OnIncomingConnection(const std::string&, const std::string&, const std::string&, std::uint64_t,
                            std::uint8_t) override {
    return true;
  }

  bool managedHeardFirst = false;
  int commands = 0;
};

NativeHandler& Native() {
  static NativeHandler* handler = new NativeHandler();
  return *handler;
}

qor::PluginManager& Manager() { return *qor::PluginManager::GetInstance(); }

class CSharpScriptingTest : public NativeTest {
 protected:
  void SetUp() override {
    NativeTest::SetUp();
    runtime = &CSharpRuntime::Get(&Native());
    ASSERT_NE(runtime->StartLog(), "") << "the managed runtime did not start";
    runtime->SetAnswers(0, 1);
    runtime->TakeLog();
    player = Join(3);
    other = Join(5);
    runtime->TakeLog();
    Sends();
  }

  // The managed side's record of what `raise` caused.
  std::string Seen(const std::function<void()>& raise) {
    runtime->TakeLog();
    raise();
    return runtime->TakeLog();
  }

  CSharpRuntime* runtime = nullptr;
  qor::Player* player = nullptr;
  qor::Player* other = nullptr;
};

TEST_F(CSharpScriptingTest, InitializeApiArrivesOnceWithTheWholeTable) {
  const std::string hash = "9add38158152eb38";
  EXPECT_EQ(runtime->StartLog(),
            "InitializeAPI 256 " + hash + " CreateBlip aliases-shared\nresource TestResource.VehicleResource");
  EXPECT_EQ(runtime->Hook<std::int32_t (*)()>("TableCount")(), 256);
}

TEST_F(CSharpScriptingTest, PlayerEventsArriveAsPlainValues) {
  zavo::arg_t cells[8];
  cells[0].SetInt32(5);
  cells[1].SetString("x");
  cells[2].SetFloat(1.5f);
  cells[3].SetBool(true);
  cells[4].SetVector(1, 2, 3);
  cells[5].SetNull();
  cells[6].SetEntity(1, 7);
  cells[7].SetInt64(-2);
  const zavo::args_t none;
  const zavo::args_t eight{8, cells};
  const std::string h = std::to_string(NameHashRt("ev"));
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string seen;
  } cases[] = {
      {"join is not forwarded", [&] { Manager().OnPlayerJoin(player); }, ""},
      {"ready", [&] { Manager().OnPlayerReady(player); }, "OnPlayerReady 3"},
      {"quit without reason", [&] { Manager().OnPlayerQuit(player, 1, nullptr); }, "OnPlayerQuit 3 1 null"},
      {"quit kicked", [&] { Manager().OnPlayerQuit(player, 2, "bye"); }, "OnPlayerQuit 3 2 'bye'"},
      {"command in code units", [&] { Manager().OnPlayerCommand(player, u"v\u00e9 \U0001F600"); },
       "OnPlayerCommand 3 5 v\u00e9 \U0001F600"},
      {"chat", [&] { Manager().OnPlayerChat(player, u"hi"); }, "OnPlayerChat 3 2 hi"},
      {"death without killer", [&] { Manager().OnPlayerDeath(player, 7, nullptr); }, "OnPlayerDeath 3 7 65535"},
      {"death with killer", [&] { Manager().OnPlayerDeath(player, 7, other); }, "OnPlayerDeath 3 7 5"},
      {"spawn", [&] { Manager().OnPlayerSpawn(player); }, "OnPlayerSpawn 3"},
      {"damage", [&] { Manager().OnPlayerDamage(player, 1.5f, 2.25f); }, "OnPlayerDamage 3 1.5 2.25"},
      {"weapon", [&] { Manager().OnPlayerWeaponChange(player, 1, 0xFFFFFFFF); }, "OnPlayerWeaponChange 3 1 4294967295"},
      {"remote event without arguments", [&] { Manager().OnPlayerRemoteEvent(player, NameHashRt("ev"), none); },
       "OnPlayerRemoteEvent 3 " + h + " 0 null"},
      {"remote event cells as sent", [&] { Manager().OnPlayerRemoteEvent(player, NameHashRt("ev"), eight); },
       "OnPlayerRemoteEvent 3 " + h + " 8 [i5,s'x',f1.5,b1,v1:2:3,n,e1:7,l-2]"},
      {"procedure", [&] { Manager().OnReceiveRpc(player, NameHashRt("ev"), 77, eight); },
       "OnReceiveRpc 3 " + h + " 77 8 [i5,s'x',f1.5,b1,v1:2:3,n,e1:7,l-2]"},
      {"procedure without arguments", [&] { Manager().OnReceiveRpc(player, 9, -4, none); }, "OnReceiveRpc 3 9 -4 0 null"},
      {"resolved", [&] { Manager().OnResolveRpc(player, 9, 4, none); }, "OnResolveRpc 3 9 4 0 null"},
      {"rejected", [&] { Manager().OnRejectRpc(player, 9, 4, 2); }, "OnRejectRpc 3 9 4 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(Seen(c.raise), c.seen) << c.name;
}

TEST_F(CSharpScriptingTest, EntityAndVehicleEventsArriveAsPlainValues) {
  const std::uint16_t car = n::CreateVehicle(1, "A", 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const std::uint16_t trailer = n::CreateVehicle(2, "B", 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const std::uint16_t sphere = n::CreateSphereColShape(0, 0, 0, 0, 5);
  const std::uint16_t checkpoint = n::CreateCheckpoint(1, 0, 0, 0, 0, 0, 0, 0, 1, 2);
  qor::Vehicle* v = qor::EntityRegistry<qor::Vehicle>::Get().At(car);
  qor::Vehicle* t = qor::EntityRegistry<qor::Vehicle>::Get().At(trailer);
  auto* shape = qor::EntityRegistry<qor::Colshape>::Get().At(sphere);
  auto* point = qor::EntityRegistry<qor::Checkpoint>::Get().At(checkpoint);
  ASSERT_TRUE(v && t && shape && point);
  const std::string c = std::to_string(car), tr = std::to_string(trailer);
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string seen;
  } cases[] = {
      {"created", [&] { Manager().OnEntityCreated(v); }, "OnEntityCreated 1 " + c},
      {"model", [&] { Manager().OnEntityModelChange(v, 99); }, "OnEntityModelChange 1 " + c + " 99"},
      {"destroyed", [&] { Manager().OnEntityDestroyed(shape); }, "OnEntityDestroyed 7 " + std::to_string(sphere)},
      {"enter seat", [&] { Manager().OnPlayerEnterVehicle(player, v, 2); }, "OnPlayerEnterVehicle 3 " + c + " 2"},
      {"start enter", [&] { Manager().OnPlayerStartEnterVehicle(player, v, 0); },
       "OnPlayerStartEnterVehicle 3 " + c + " 0"},
      {"start exit", [&] { Manager().OnPlayerStartExitVehicle(player, v); }, "OnPlayerStartExitVehicle 3 " + c},
      {"exit (the manager raises the start first)", [&] { Manager().OnPlayerExitVehicle(player, v); },
       "OnPlayerStartExitVehicle 3 " + c + "\nOnPlayerExitVehicle 3 " + c},
      {"vehicle death without killer", [&] { Manager().OnVehicleDeath(v, 4, nullptr); },
       "OnVehicleDeath " + c + " 4 65535"},
      {"siren", [&] { Manager().OnVehicleSirenToggle(v, true); }, "OnVehicleSirenToggle " + c + " 1"},
      {"horn", [&] { Manager().OnVehicleHornToggle(v, false); }, "OnVehicleHornToggle " + c + " 0"},
      {"trailer attached", [&] { EXPECT_TRUE(Manager().OnTrailerAttached(v, t, true)); },
       "OnTrailerAttached " + c + " " + tr},
      {"trailer given but detached", [&] { EXPECT_TRUE(Manager().OnTrailerAttached(v, t, false)); },
       "OnTrailerAttached " + c + " 65535"},
      {"vehicle damage", [&] { Manager().OnVehicleDamage(v, 10.5f, 0.25f); }, "OnVehicleDamage " + c + " 10.5 0.25"},
      {"enter colshape", [&] { Manager().OnPlayerEnterColshape(player, shape); },
       "OnPlayerEnterColshape 3 " + std::to_string(sphere)},
      {"exit colshape", [&] { Manager().OnPlayerExitColshape(player, shape); },
       "OnPlayerExitColshape 3 " + std::to_string(sphere)},
      {"enter checkpoint", [&] { Manager().OnPlayerEnterCheckpoint(player, point); },
       "OnPlayerEnterCheckpoint 3 " + std::to_string(checkpoint)},
      {"exit checkpoint", [&] { Manager().OnPlayerExitCheckpoint(player, point); },
       "OnPlayerExitCheckpoint 3 " + std::to_string(checkpoint)},
  };
  for (const Case& cs : cases) EXPECT_EQ(Seen(cs.raise), cs.seen) << cs.name;
}

TEST_F(CSharpScriptingTest, ManagedAnswersDecideConnectionsAndLocalEvents) {
  const std::uint64_t h = NameHashRt("local");
  runtime->SetAnswers(1, 0);
  EXPECT_EQ(Seen([&] { EXPECT_FALSE(Manager().OnIncomingConnection("1.2.3.4", "ser", "club", 99, 1)); }),
            "OnIncomingConnection 1.2.3.4 ser club 99 1 -> 1");
  EXPECT_EQ(Seen([&] { EXPECT_FALSE(Manager().CallLocalEvent(h, zavo::args_t{})); }),
            "OnLocalEvent " + std::to_string(h) + " 0 null -> 0");
  runtime->SetAnswers(0, 1);
  EXPECT_EQ(Seen([&] { EXPECT_TRUE(Manager().OnIncomingConnection("1.2.3.4", "", "", 0, 0)); }),
            "OnIncomingConnection 1.2.3.4   0 0 -> 0");
  EXPECT_EQ(Seen([&] { EXPECT_TRUE(Manager().CallLocalEvent(h, zavo::args_t{})); }),
            "OnLocalEvent " + std::to_string(h) + " 0 null -> 1");

  // The count crosses as 64 bits (beyond one list the host does not read the cells).
  zavo::arg_t cell;
  const zavo::args_t huge{(std::uint64_t{1} << 32) + 1, &cell};
  EXPECT_EQ(Seen([&] { Manager().CallLocalEvent(h, huge); }),
            "OnLocalEvent " + std::to_string(h) + " 4294967297 unread -> 1");

  // A local event a plug-in handles never reaches managed code.
  EXPECT_EQ(Seen([&] { EXPECT_TRUE(Manager().CallLocalEvent(NameHashRt("native-takes"), zavo::args_t{})); }), "");
}

TEST_F(CSharpScriptingTest, ThePlugInHearsAnEventBeforeManagedCode) {
  const int before = Native().commands;
  EXPECT_EQ(Seen([&] { Manager().OnPlayerCommand(player, u"x"); }), "OnPlayerCommand 3 1 x");
  EXPECT_EQ(Native().commands, before + 1);
  EXPECT_FALSE(Native().managedHeardFirst);
}

TEST_F(CSharpScriptingTest, TheResourceGivesAVehicleAndEchoesRemoteEvents) {
  player->SetPosition({10, 20, 30});
  Sends();
  const std::string seen = Seen([&] { Manager().OnPlayerCommand(player, u"veh"); });
  qor::Vehicle* made = nullptr;
  for (std::uint16_t id = 0; id < 100 && made == nullptr; ++id) {
    qor::Vehicle* v = qor::EntityRegistry<qor::Vehicle>::Get().At(id);
    if (v != nullptr && v->GetModel() == 418536135u) made = v;
  }
  ASSERT_NE(made, nullptr);
  // The creation inside the native reaches managed code too, on the same call.
  EXPECT_EQ(seen, "OnPlayerCommand 3 3 veh\nOnEntityCreated 1 " + std::to_string(made->GetId()));
  EXPECT_EQ(made->GetPosition(), (V{10, 20, 30}));
  EXPECT_STREQ(n::GetVehicleNumberPlate(made->GetId()), "CSHARP");
  std::vector<int> ids;
  std::string chat;
  for (const auto& sent : Sends()) {
    auto message = zavo_bot::DecodeMessage(sent.bytes);
    if (!message) continue;
    ids.push_back(message->id);
    if (auto* line = std::get_if<zavo_bot::ChatLine>(&message->body)) chat = line->text;
  }
  // The player stands by the new vehicle: it is created for him in range (33).
  EXPECT_NE(std::find(ids.begin(), ids.end(), 33), ids.end()) << "vehicle created " << testing::PrintToString(ids);
  EXPECT_NE(std::find(ids.begin(), ids.end(), 16), ids.end()) << "chat line";
  EXPECT_EQ(chat, "Vehicle " + std::to_string(made->GetId()) + " is yours");

  zavo::arg_t cells[3];
  cells[0].SetInt32(-7);
  cells[1].SetString("three");
  cells[2].SetFloat(0.5f);
  Seen([&] { Manager().OnPlayerRemoteEvent(player, NameHashRt("echo"), zavo::args_t{3, cells}); });
  const auto sends = Sends();
  ASSERT_EQ(sends.size(), 1u);
  auto echoed = zavo_bot::DecodeMessage(sends[0].bytes);
  ASSERT_TRUE(echoed);
  const auto* event = std::get_if<zavo_bot::ClientEvent>(&echoed->body);
  ASSERT_NE(event, nullptr) << zavo_bot::Describe(*echoed);
  EXPECT_EQ(event->hash, NameHashRt("echo"));
  EXPECT_EQ(event->args, (std::vector<zavo_bot::Arg>{zavo_bot::Arg::Int32(-7), zavo_bot::Arg::String("three"),
                                                      zavo_bot::Arg::Float(0.5f)}));
  EXPECT_EQ(bridge::MainList().Count(), 0) << "the list is emptied by the trigger";
}

TEST_F(CSharpScriptingTest, ANativeFromAManagedWorkerThreadIsReportedOnThatThread) {
  const auto callFromWorker = runtime->Hook<std::int32_t (*)(std::uint16_t, std::uint8_t)>("CallFromWorker");
  ASSERT_NE(callFromWorker, nullptr);
  testing::internal::CaptureStdout();
  const std::int32_t worker = callFromWorker(3, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[Threading Debugging] ERROR: GetEntityModel was called out of main thread\n");
  EXPECT_EQ(runtime->TakeLog(), "OnThreadingException thread " + std::to_string(worker));

  // With C# scripting off the callback is not raised.
  bridge::enabled = false;
  testing::internal::CaptureStdout();
  callFromWorker(3, 0);
  testing::internal::GetCapturedStdout();
  bridge::enabled = true;
  EXPECT_EQ(runtime->TakeLog(), "");
}

TEST_F(CSharpScriptingTest, UnboundMethodsAreNeverCalled) {
  void* saved[bridge::kDelegateCount];
  std::copy(std::begin(bridge::delegates), std::end(bridge::delegates), saved);
  bridge::ClearDelegates();
  runtime->SetAnswers(1, 1);
  const std::string seen = Seen([&] {
    EXPECT_TRUE(Manager().OnIncomingConnection("1.2.3.4", "s", "c", 1, 0)) << "accepted";
    EXPECT_FALSE(Manager().CallLocalEvent(1, zavo::args_t{})) << "not handled";
    Manager().OnPlayerCommand(player, u"veh");
    Manager().OnPlayerDeath(player, 1, nullptr);
    Manager().OnTick();
    Manager().OnServerShutdown();
    bridge::RaiseThreadingException();
    bridge::RegisterNatives();
  });
  // One slot missing leaves only its own event unforwarded.
  bridge::SetDelegate(bridge::kOnPlayerDeath, saved[bridge::kOnPlayerDeath]);
  const std::string one = Seen([&] {
    Manager().OnPlayerChat(player, u"x");
    Manager().OnPlayerDeath(player, 1, nullptr);
  });
  std::copy(std::begin(saved), std::end(saved), bridge::delegates);
  EXPECT_EQ(seen, "");
  EXPECT_EQ(one, "OnPlayerDeath 3 1 65535");
}

}  // namespace
