// C# scripting inside one process: the real runtime runs the server's own
// host with the Recorder resource (a "rec: " line for every event it hears)
// and the docs' example Vehicles; server events are raised through the
// plug-in manager, after a native handler standing in for a plug-in, and what
// the resources saw and did is read from their lines, the world and the send
// path.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "CSharpRuntime.h"
#include "NativeTestSupport.h"
#include "server/ScriptingSharp/Bridge.h"
#include "server/ScriptingSharp/Delegates.h"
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

// A name hash as the recorder prints it: 16 hexadecimal digits.
std::string Hex(std::uint64_t hash) {
  // Sixteen digits and the closing zero need 17 bytes. The format pads with zeros on the left, so
  // the hash 9 prints as 0000000000000009, and the cast makes the argument the exact type that
  // %llx reads.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Counts by asking the registry for each id from 0 to 999 and adding one for every non-null
// answer. A vehicle with an id of 1000 or more would be left out of the count.
int VehicleCount() {
  int n = 0;
  for (std::uint16_t id = 0; id < 1000; ++id) n += qor::EntityRegistry<qor::Vehicle>::Get().At(id) != nullptr;
  return n;
}

// A native plug-in's handler, registered before the C# one: it notes how
// many vehicles there were when it heard a command (the Vehicles resource
// makes one on "veh"), and takes the local event "native-takes".
class NativeHandler final : public zavo::IEventHandler,
                            public zavo::IPlayerHandler,
                            public zavo::ILocalEventHandler,
                            public zavo::IConnectionHandler {
 public:
  // The three getters hand back this same object, so one handler hears commands, local events and
  // connections, and its counters stay in one place.
  zavo::IPlayerHandler* GetPlayerHandler() override { return this; }
  zavo::ILocalEventHandler* GetLocalEventHandler() override { return this; }
  zavo::IConnectionHandler* GetConnectionHandler() override { return this; }

  // Counts at the moment of the call. If the C# handler had run first, the vehicle that "veh"
  // makes would already be included, and that difference is what reveals the order of the
  // handlers.
  void OnPlayerCommand(zavo::IPlayer*, const std::u16string&) override {
    vehiclesWhenHeard = VehicleCount();
    ++commands;
  }
  // The answer is false for every other hash, so events such as "local" and "csharp-takes" go on
  // to managed code and get their answer there.
  bool OnLocalEvent(std::uint64_t hash, const zavo::args_t&) override { return hash == NameHashRt("native-takes"); }
  // Accepts every connection. A refusal seen by a test therefore comes from managed code and not
  // from this handler.
  bool OnIncomingConnection(const std::string&, const std::string&, const std::string&, std::uint64_t,
                            std::uint8_t) override {
    return true;
  }

  // VehicleCount cannot return -1, so a handler that has not yet heard a command cannot be
  // mistaken for one that counted zero vehicles.
  int vehiclesWhenHeard = -1;
  int commands = 0;
};

// Made on first use and not deleted, so the address handed to CSharpRuntime::Get stays good until
// the process ends. The counters carry over from test to test; a test has to compare them with
// values it read beforehand.
NativeHandler& Native() {
  static NativeHandler* handler = new NativeHandler();
  return *handler;
}

qor::PluginManager& Manager() { return *qor::PluginManager::GetInstance(); }

// Gives each test the runtime and two joined players. Their ids, 3 and 5, are the "P3" and "P5" in
// the expected lines; the second player serves as a killer.
class CSharpScriptingTest : public NativeTest {
 protected:
  void SetUp() override {
    NativeTest::SetUp();
    runtime = &CSharpRuntime::Get(&Native());
    // A fatal failure in SetUp makes the test framework skip the test body, so no test goes on to
    // raise events at a runtime that did not start. The message carries the start output, which
    // holds the reason.
    ASSERT_NE(runtime->StartOutput().find(StartedLine("Recorder")), std::string::npos)
        << "the managed runtime did not start\n" << runtime->StartOutput();
    player = Join(3, "Ann");
    other = Join(5, "Bob");
    // Throws away what the two joins sent. Sends hands over the messages gathered so far and
    // empties the store, so a later call returns just what the test itself caused.
    Sends();
  }

  // The recorder's record of what `raise` caused.
  std::string Seen(const std::function<void()>& raise) const { return runtime->Recorded(raise); }

  CSharpRuntime* runtime = nullptr;
  qor::Player* player = nullptr;
  qor::Player* other = nullptr;
};

// The host binds every name of the table by its hash and names any it does
// not find; both resources start, in the order of their names.
TEST_F(CSharpScriptingTest, TheWholeTableArrivesAndTheResourcesStart) {
  const std::string& start = runtime->StartOutput();
  EXPECT_EQ(start.find("[ERROR]"), std::string::npos) << start;
  // This position needs no check for npos, as SetUp has already asserted that the line is there.
  // The Vehicles line has not been checked yet and gets its own assertion before the two are
  // compared.
  const auto recorder = start.find(StartedLine("Recorder"));
  const auto vehicles = start.find(StartedLine("Vehicles"));
  ASSERT_NE(vehicles, std::string::npos) << start;
  EXPECT_LT(recorder, vehicles);
  // The ids are not known beforehand, so the pattern accepts any digits and insists on one
  // vehicle, one colshape and one checkpoint, in that order.
  EXPECT_TRUE(std::regex_search(RecordedLines(start), std::regex("^setup V\\d+ C\\d+ K\\d+$"))) << start;
}

TEST_F(CSharpScriptingTest, PlayerEventsArriveWithTheirValues) {
  // One cell for each kind of value, shared by the remote event and procedure cases. The entity
  // cell has type 1 and id 7 and is expected as V7, so type 1 means a vehicle here.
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
  // The count is given by hand ahead of the cells and has to match the array's length, since a
  // bare pointer carries no size.
  const zavo::args_t eight{8, cells};
  const std::string h = Hex(NameHashRt("ev"));
  const std::string values = "[i5,s'x',f1.5,true,<1,2,3>,null,V7,l-2]";
  // An empty `seen` means that managed code must hear nothing. The command text counts as 5
  // because the emoji takes two UTF-16 units: 1 + 1 + 1 + 2. The procedure's id -4 is expected as
  // 4294967292, which is 2^32 - 4, so it is read as unsigned. The lambdas capture by reference and
  // run in the loop below, while the cells they use are still alive.
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string seen;
  } cases[] = {
      {"join is not forwarded", [&] { Manager().OnPlayerJoin(player); }, ""},
      {"ready", [&] { Manager().OnPlayerReady(player); }, "ready P3"},
      {"quit without reason", [&] { Manager().OnPlayerQuit(player, 1, nullptr); }, "quit P3 TimedOut null"},
      {"quit kicked", [&] { Manager().OnPlayerQuit(player, 2, "bye"); }, "quit P3 Kicked s'bye'"},
      {"command in UTF-16 code units", [&] { Manager().OnPlayerCommand(player, u"v\u00e9 \U0001F600"); },
       "command P3 s'v\u00e9 \U0001F600' 5"},
      {"chat", [&] { Manager().OnPlayerChat(player, u"hi"); }, "chat P3 s'hi' 2"},
      {"death without killer", [&] { Manager().OnPlayerDeath(player, 7, nullptr); }, "death P3 l7 null"},
      {"death with killer", [&] { Manager().OnPlayerDeath(player, 7, other); }, "death P3 l7 P5"},
      {"spawn", [&] { Manager().OnPlayerSpawn(player); }, "spawn P3"},
      {"damage", [&] { Manager().OnPlayerDamage(player, 1.5f, 2.25f); }, "damage P3 f1.5 f2.25"},
      {"weapon", [&] { Manager().OnPlayerWeaponChange(player, 1, 0xFFFFFFFF); }, "weapon P3 1 4294967295"},
      {"remote event without arguments", [&] { Manager().OnPlayerRemoteEvent(player, NameHashRt("ev"), none); },
       "remote P3 " + h + " []"},
      {"remote event values as sent", [&] { Manager().OnPlayerRemoteEvent(player, NameHashRt("ev"), eight); },
       "remote P3 " + h + " " + values},
      {"procedure", [&] { Manager().OnReceiveRpc(player, NameHashRt("ev"), 77, eight); },
       "procedure P3 " + h + " 77 " + values},
      {"procedure without arguments", [&] { Manager().OnReceiveRpc(player, 9, -4, none); },
       "procedure P3 0000000000000009 4294967292 []"},
      {"resolved", [&] { Manager().OnResolveRpc(player, 9, 4, none); }, "resolved P3 9 4 []"},
      {"rejected", [&] { Manager().OnRejectRpc(player, 9, 4, 2); }, "rejected P3 9 4 2"},
  };
  // Each event is raised on its own and the whole recorded text is compared, so an extra or
  // repeated line fails just as a wrong value does.
  for (const Case& c : cases) EXPECT_EQ(Seen(c.raise), c.seen) << c.name;
}

TEST_F(CSharpScriptingTest, EntityAndVehicleEventsArriveWithTheirValues) {
  std::uint16_t car = 0, trailer = 0, sphere = 0, checkpoint = 0;
  // Creating these entities raises events of its own. Doing it inside Seen, with the result
  // dropped, keeps those "created" lines out of the cases below.
  Seen([&] {
    car = n::CreateVehicle(1, "A", 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    trailer = n::CreateVehicle(2, "B", 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    sphere = n::CreateSphereColShape(0, 0, 0, 0, 5);
    checkpoint = n::CreateCheckpoint(1, 0, 0, 0, 0, 0, 0, 0, 1, 2);
  });
  // The natives return ids while the manager takes objects, so each id is looked up in the
  // registry of its own type. The assertion that follows stops the test before a null pointer
  // could be raised as an event.
  qor::Vehicle* v = qor::EntityRegistry<qor::Vehicle>::Get().At(car);
  qor::Vehicle* t = qor::EntityRegistry<qor::Vehicle>::Get().At(trailer);
  auto* shape = qor::EntityRegistry<qor::Colshape>::Get().At(sphere);
  auto* point = qor::EntityRegistry<qor::Checkpoint>::Get().At(checkpoint);
  ASSERT_TRUE(v && t && shape && point);
  const std::string c = "V" + std::to_string(car), tr = "V" + std::to_string(trailer);
  const std::string s = "C" + std::to_string(sphere), k = "K" + std::to_string(checkpoint);
  // The expected texts are built from the ids just returned, as the registry decides those. In the
  // detached case a trailer is passed along with false, and managed code must see null instead of
  // that trailer.
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string seen;
  } cases[] = {
      {"created", [&] { Manager().OnEntityCreated(v); }, "created " + c},
      {"model", [&] { Manager().OnEntityModelChange(v, 99); }, "model " + c + " 99"},
      {"enter seat", [&] { Manager().OnPlayerEnterVehicle(player, v, 2); }, "enter P3 " + c + " 2"},
      {"start enter", [&] { Manager().OnPlayerStartEnterVehicle(player, v, 0); }, "startEnter P3 " + c + " 0"},
      {"start exit", [&] { Manager().OnPlayerStartExitVehicle(player, v); }, "startExit P3 " + c},
      {"exit (the manager raises the start first)", [&] { Manager().OnPlayerExitVehicle(player, v); },
       "startExit P3 " + c + "\nexit P3 " + c},
      {"vehicle death without killer", [&] { Manager().OnVehicleDeath(v, 4, nullptr); }, "vehicleDeath " + c + " l4 null"},
      {"siren", [&] { Manager().OnVehicleSirenToggle(v, true); }, "siren " + c + " true"},
      {"horn", [&] { Manager().OnVehicleHornToggle(v, false); }, "horn " + c + " false"},
      {"trailer attached", [&] { EXPECT_TRUE(Manager().OnTrailerAttached(v, t, true)); }, "trailer " + c + " " + tr},
      {"trailer given but detached", [&] { EXPECT_TRUE(Manager().OnTrailerAttached(v, t, false)); },
       "trailer " + c + " null"},
      {"vehicle damage", [&] { Manager().OnVehicleDamage(v, 10.5f, 0.25f); }, "vehicleDamage " + c + " f10.5 f0.25"},
      {"enter colshape", [&] { Manager().OnPlayerEnterColshape(player, shape); }, "enterColshape P3 " + s},
      {"exit colshape", [&] { Manager().OnPlayerExitColshape(player, shape); }, "exitColshape P3 " + s},
      {"enter checkpoint", [&] { Manager().OnPlayerEnterCheckpoint(player, point); }, "enterCheckpoint P3 " + k},
      {"exit checkpoint", [&] { Manager().OnPlayerExitCheckpoint(player, point); }, "exitCheckpoint P3 " + k},
      {"destroyed", [&] { Manager().OnEntityDestroyed(shape); }, "destroyed " + s},
  };
  for (const Case& cs : cases) EXPECT_EQ(Seen(cs.raise), cs.seen) << cs.name;
}

// The recorder refuses the serial "refuse-me" and takes "csharp-takes".
TEST_F(CSharpScriptingTest, ManagedAnswersDecideConnectionsAndLocalEvents) {
  // Two checks work together below: the inner one tests the answer the manager gives its caller,
  // the outer one what managed code saw and decided. Each text is followed by its length, 9 for
  // "refuse-me" and 4 for "club", so an empty text must arrive as '' with 0 and not as null.
  const std::uint64_t left = NameHashRt("local"), taken = NameHashRt("csharp-takes");
  EXPECT_EQ(Seen([&] { EXPECT_FALSE(Manager().OnIncomingConnection("1.2.3.4", "refuse-me", "club", 99, 1)); }),
            "connection 1.2.3.4 s'refuse-me' 9 s'club' 4 99 1 refused");
  EXPECT_EQ(Seen([&] { EXPECT_TRUE(Manager().OnIncomingConnection("1.2.3.4", "", "", 0, 0)); }),
            "connection 1.2.3.4 s'' 0 s'' 0 0 0 accepted");
  EXPECT_EQ(Seen([&] { EXPECT_FALSE(Manager().CallLocalEvent(left, zavo::args_t{})); }),
            "local " + Hex(left) + " 0 left");
  EXPECT_EQ(Seen([&] { EXPECT_TRUE(Manager().CallLocalEvent(taken, zavo::args_t{})); }),
            "local " + Hex(taken) + " 0 taken");

  // The count crosses as 64 bits: 2^32 + 1 is more than one list holds (the
  // API reads at most 255 values), where a 32-bit count would have been 1.
  std::vector<zavo::arg_t> cells(300);
  // Just 300 cells exist behind the huge count. The read stops at 255 values and so stays inside
  // the vector, and setting every cell to null gives each one a defined kind.
  for (zavo::arg_t& cell : cells) cell.SetNull();
  // The 1 has to be a 64-bit value before the shift, because shifting a 32-bit int by 32 places is
  // undefined.
  const zavo::args_t huge{(std::uint64_t{1} << 32) + 1, cells.data()};
  EXPECT_EQ(Seen([&] { Manager().CallLocalEvent(left, huge); }), "local " + Hex(left) + " 255 left");

  // A local event a plug-in handles never reaches managed code.
  EXPECT_EQ(Seen([&] { EXPECT_TRUE(Manager().CallLocalEvent(NameHashRt("native-takes"), zavo::args_t{})); }), "");
}

TEST_F(CSharpScriptingTest, ThePlugInHearsAnEventBeforeManagedCode) {
  // Both numbers are read before the event, since the handler is shared by all tests and the start
  // of the resources may already have made vehicles.
  const int commands = Native().commands, vehicles = VehicleCount();
  const std::string seen = Seen([&] { Manager().OnPlayerCommand(player, u"veh"); });
  EXPECT_TRUE(std::regex_match(seen, std::regex("command P3 s'veh' 3\ncreated V\\d+"))) << seen;
  EXPECT_EQ(Native().commands, commands + 1);
  // With n vehicles beforehand the plug-in must have counted n. Had managed code gone first it
  // would have counted n + 1, the number the next line expects once both have run.
  EXPECT_EQ(Native().vehiclesWhenHeard, vehicles) << "the plug-in heard the command after the resource acted";
  EXPECT_EQ(VehicleCount(), vehicles + 1);
}

TEST_F(CSharpScriptingTest, TheResourceGivesAVehicleAndEchoesRemoteEvents) {
  // A position away from the origin makes the later check meaningful: the vehicle can be at 10,
  // 20, 30 just because the resource read where the player stands.
  player->SetPosition({10, 20, 30});
  Sends();
  const std::string seen = Seen([&] { Manager().OnPlayerCommand(player, u"veh"); });
  // The creation inside the native reaches managed code too, on the same call.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(seen, m, std::regex("command P3 s'veh' 3\ncreated V(\\d+)"))) << seen;
  // The captured digits are the new vehicle's id. This ties the checks below to the vehicle this
  // command made, and not to one left from elsewhere.
  qor::Vehicle* made = qor::EntityRegistry<qor::Vehicle>::Get().At(static_cast<std::uint16_t>(std::stoi(m[1])));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetModel(), 418536135u);
  EXPECT_EQ(made->GetPosition(), (V{10, 20, 30}));
  EXPECT_STREQ(n::GetVehicleNumberPlate(made->GetId()), "ANN");
  std::vector<int> ids;
  std::string chat;
  // Messages that cannot be decoded are skipped, and the ids are gathered first and searched
  // later, so the order of sending does not matter. If several chat lines came, the last one would
  // be kept.
  for (const auto& sent : Sends()) {
    auto message = zavo_bot::DecodeMessage(sent.bytes);
    if (!message) continue;
    ids.push_back(message->id);
    if (auto* line = std::get_if<zavo_bot::ChatLine>(&message->body)) chat = line->text;
  }
  // The player stands by the new vehicle: it is created for him in range (33).
  EXPECT_NE(std::find(ids.begin(), ids.end(), 33), ids.end()) << "vehicle created " << testing::PrintToString(ids);
  EXPECT_NE(std::find(ids.begin(), ids.end(), 16), ids.end()) << "chat line";
  EXPECT_EQ(chat, "Vehicle " + std::to_string(made->GetId()) + " with plate ANN is yours");

  zavo::arg_t cells[8];
  cells[0].SetInt32(-7);
  cells[1].SetString("three");
  cells[2].SetFloat(0.5f);
  cells[3].SetBool(true);
  cells[4].SetVector(1, 2, 3);
  cells[5].SetNull();
  cells[6].SetEntity(1, made->GetId());
  cells[7].SetInt64(-2);
  // The handler prints what it read and also sends the values back, so one event tests both
  // directions: reading the arguments here, and building a list of them in the message decoded
  // below.
  const std::string echo = Seen([&] { Manager().OnPlayerRemoteEvent(player, NameHashRt("echo"), zavo::args_t{8, cells}); });
  // A search and not an equality, because the recorded text also holds the "remote" line of the
  // same event. The 8 is the number of arguments; the end shows that asking for a string at an
  // int's place gives a message naming both types.
  EXPECT_NE(echo.find("echo typed 8 -7 three f0.5 True <1,2,3> null V" + std::to_string(made->GetId()) +
                      " -2 | the value at 0 is int, not string"),
            std::string::npos)
      << echo;
  // The loop above emptied the send path, so the echoed event must be the one message here. The
  // size is asserted before the first element is used.
  const auto sends = Sends();
  ASSERT_EQ(sends.size(), 1u);
  auto echoed = zavo_bot::DecodeMessage(sends[0].bytes);
  ASSERT_TRUE(echoed);
  const auto* event = std::get_if<zavo_bot::ClientEvent>(&echoed->body);
  ASSERT_NE(event, nullptr) << zavo_bot::Describe(*echoed);
  using zavo_bot::Arg;
  EXPECT_EQ(event->hash, NameHashRt("echo"));
  EXPECT_EQ(event->args, (std::vector<Arg>{Arg::Int32(-7), Arg::String("three"), Arg::Float(0.5f), Arg::Boolean(1),
                                           Arg::Vector(1, 2, 3), Arg::Null(), Arg::Entity(1, made->GetId()),
                                           Arg::Int64(-2)}));
  EXPECT_EQ(bridge::MainList().Count(), 0) << "the list is emptied by the trigger";
}

// The unsigned natives are names of their own that share their signed
// form's entry: the value arrives bit for bit.
TEST_F(CSharpScriptingTest, UnsignedValuesCrossBitForBit) {
  // With all bits set, 32 bits read as 4294967295 unsigned and as -1 signed, and 64 bits likewise
  // give -1. The values i-1 and l-1 therefore show that no bit was lost or clamped on the way.
  EXPECT_EQ(Seen([&] { Manager().OnPlayerRemoteEvent(player, NameHashRt("unsigned"), zavo::args_t{}); }),
            "remote P3 " + Hex(NameHashRt("unsigned")) + " []\nunsigned shared i-1 l-1");
  bool sent = false;
  for (const auto& s : Sends()) {
    auto message = zavo_bot::DecodeMessage(s.bytes);
    const auto* event = message ? std::get_if<zavo_bot::ClientEvent>(&message->body) : nullptr;
    // Passes over undecodable messages and other events, and compares the first match alone. The
    // flag is checked after the loop, since without it a run in which nothing was sent would pass.
    if (event == nullptr || event->hash != NameHashRt("unsigned") || sent) continue;
    sent = true;
    EXPECT_EQ(event->args, (std::vector<zavo_bot::Arg>{zavo_bot::Arg::Int32(-1), zavo_bot::Arg::Int64(-1)}));
  }
  EXPECT_TRUE(sent);
}

// "thread" reads the player's health on a thread of its own and posts a chat
// line back; the test turns ticks until the line is sent.
TEST_F(CSharpScriptingTest, ANativeFromAManagedWorkerThreadIsReportedOnThatThread) {
  // What the server printed, and what managed code printed.
  const auto runThread = [&] {
    std::pair<std::string, std::string> printed;
    // Two captures are nested: the inner one collects what managed code prints and the outer one
    // what the server prints, so the same run can be checked for both.
    printed.first = CSharpRuntime::Printed([&] { printed.second = runtime->ManagedPrinted([&] {
      Manager().OnPlayerCommand(player, u"thread");
      std::string chat;
      // Waits for the worker without blocking the main thread: each turn raises a tick, which lets
      // the posted work run, and then looks for the chat line. With 6000 turns of 10 milliseconds
      // it gives up after about a minute, and the empty text then fails the check below.
      for (int i = 0; i < 6000 && chat.empty(); ++i) {
        Manager().OnTick();
        for (const auto& sent : Sends()) {
          auto message = zavo_bot::DecodeMessage(sent.bytes);
          if (auto* line = message ? std::get_if<zavo_bot::ChatLine>(&message->body) : nullptr) chat = line->text;
        }
        if (chat.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_EQ(chat, "back on the main thread: True");
    }); });
    return printed;
  };
  const std::string report = "[Threading Debugging] ERROR: GetPlayerHealth was called out of main thread\n";
  const auto [native, managed] = runThread();
  // Compared as a whole, so the server must print the report once and nothing besides it.
  EXPECT_EQ(native, report);
  // The managed caller's stack is the worker's: the resource's code, started
  // by a thread of its own, not by an event of the server.
  const auto caller = managed.find("[Threading Debugging] managed caller:\n");
  ASSERT_NE(caller, std::string::npos) << managed;
  const std::string stack = managed.substr(caller);
  // The search for the thread's start begins at the resource's frame. It has to come later in the
  // text, which in a managed stack trace means further out, as the caller.
  const auto resource = stack.find("at Recorder.RecorderResource");
  ASSERT_NE(resource, std::string::npos) << stack;
  EXPECT_NE(stack.find("at System.Threading.Thread.StartCallback", resource), std::string::npos) << stack;
  EXPECT_EQ(stack.find("ServerApi.Events.Raise"), std::string::npos) << stack;

  // With C# scripting off the callback is not raised.
  bridge::enabled = false;
  const auto [nativeOff, managedOff] = runThread();
  // Put back before the checks, because the flag is shared by the whole process and later tests
  // rely on it. The run above still waited for its chat line, so commands and ticks reach managed
  // code with the flag off; what stops is the managed stack report.
  bridge::enabled = true;
  EXPECT_EQ(nativeOff, report);
  EXPECT_EQ(managedOff.find("managed caller"), std::string::npos) << managedOff;
}

TEST_F(CSharpScriptingTest, UnboundMethodsAreNeverCalled) {
  // Clearing the table loses the pointers to the managed methods, so all of them are copied first.
  // The copy supplies the single slot set later and the full table at the end.
  void* saved[bridge::kDelegateCount];
  std::copy(std::begin(bridge::delegates), std::end(bridge::delegates), saved);
  bridge::ClearDelegates();
  // Every call here meets an empty slot and has to fall back to a default: a connection is
  // accepted, even with the serial the recorder refuses, and a local event counts as not handled.
  const std::string seen = Seen([&] {
    EXPECT_TRUE(Manager().OnIncomingConnection("1.2.3.4", "refuse-me", "c", 1, 0)) << "accepted";
    EXPECT_FALSE(Manager().CallLocalEvent(NameHashRt("csharp-takes"), zavo::args_t{})) << "not handled";
    Manager().OnPlayerCommand(player, u"veh");
    Manager().OnPlayerDeath(player, 1, nullptr);
    Manager().OnTick();
    Manager().OnServerShutdown();
    bridge::RaiseThreadingException();
    bridge::RegisterNatives();
  });
  // One slot missing leaves only its own event unforwarded.
  bridge::SetDelegate(bridge::kOnPlayerDeath, saved[bridge::kOnPlayerDeath]);
  // The chat slot is still empty while the death slot is filled again, so the death line must be
  // the only one recorded.
  const std::string one = Seen([&] {
    Manager().OnPlayerChat(player, u"x");
    Manager().OnPlayerDeath(player, 1, nullptr);
  });
  // The full table goes back before the results are compared, so later tests find managed code
  // bound whatever these checks say.
  std::copy(std::begin(saved), std::end(saved), bridge::delegates);
  EXPECT_EQ(seen, "");
  EXPECT_EQ(one, "death P3 l1 null");
}

}  // namespace
