// Loading real plug-in libraries (built from the public headers alone) out of
// a plug-in folder: the console lines, the version and entry-point checks,
// and the events each loaded plug-in then receives, in load order.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "server/PluginLoader.h"
#include "server/PluginManager.h"
#include "server/ScratchDir.h"
#include "server/common/Console.h"
#include "server/common/NameHash.h"

namespace {

namespace fs = std::filesystem;
using qor::console::kDone;
using qor::console::kError;
using qor::console::kInfo;

// Fills a scratch folder with prebuilt fixture libraries and plain text files, loads it into a
// plug-in manager and compares the captured standard output with exact text. A test plants its
// files first, then calls Load, and may then raise events on the same manager through Capture. A
// null library pointer makes Plant write a text file in place of a copy.
struct Planted {
  const char* library;  // built fixture, or null for a file that is not a library
  const char* name;     // file name in the plug-in folder
};

class PluginLoadingTest : public ::testing::Test {
 protected:
  // Must stay declared before folder, whose initialiser calls dir.Path(): members are initialised
  // in declaration order. Destruction runs the other way, so the manager goes before the scratch
  // folder.
  zavo_test::ScratchDir dir;
  fs::path folder = dir.Path() / "plugins";
  qor::PluginManager manager;

  void SetUp() override { fs::create_directory(folder); }

  // copy_file throws when the target exists, so a name can be planted only once until the folder
  // is emptied. Each copy is a file of its own, which lets one fixture appear as two plug-ins.
  void Plant(const Planted& p) {
    if (p.library) {
      fs::copy_file(p.library, folder / p.name);
    } else {
      dir.Write(std::string("plugins/") + p.name, "not a shared library");
    }
  }

  // Captures at file descriptor level, so the plug-in's own output lands in the result in sequence
  // with the loader's. GoogleTest allows one stdout capture at a time, so Load must not run inside
  // Capture.
  std::string Load() {
    testing::internal::CaptureStdout();
    qor::LoadPluginsFrom(manager, folder, std::cout);
    std::cout << std::flush;
    return testing::internal::GetCapturedStdout();
  }

  std::string Capture(const std::function<void()>& raise) {
    testing::internal::CaptureStdout();
    raise();
    // Text still in the stream's buffer when the capture ends would be missing from the result.
    std::cout << std::flush;
    return testing::internal::GetCapturedStdout();
  }

  // The plug-in names in the order the folder lists them (the load order).
  std::vector<std::string> ListingOrder() {
    std::vector<std::string> names;
    // The standard leaves this order unspecified, so two.so may come before one.so whatever the
    // order of planting.
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
  }
};

std::string Header() { return std::string(kInfo) + "Loading server plugins...\n"; }
// Expected even for files that are then refused, since it comes before the verdict on the file.
std::string Loading(const std::string& name) { return std::string(kInfo) + "Loading " + name + " plugin...\n"; }

TEST_F(PluginLoadingTest, ConsoleLinesPerLibrary) {
  struct Case {
    const char* title;
    std::vector<Planted> files;
    std::string expected;
  };
  // The "config 7 none" line comes from the fixture, so it shows whether the initialiser ran:
  // null.so prints it before its refusal, old.so never does. A folder without a matching name
  // expects no output at all, not even the header.
  const std::vector<Case> cases = {
      {"accepted plug-in", {{FIXTURE_RECORDER, "a.so"}},
       Header() + Loading("a.so") + "a.so: config 7 none\n" + kDone + "Plugin a.so loaded!\n"},
      {"other interface version: its initialiser never runs", {{FIXTURE_OLD_VERSION, "old.so"}},
       Header() + Loading("old.so") + kError + "Plugin old.so is not supported.\n"},
      {"no initialiser", {{FIXTURE_NO_INIT, "noinit.so"}},
       Header() + Loading("noinit.so") + kError + "Plugin noinit.so is not supported.\n"},
      {"initialiser returns null", {{FIXTURE_NULL_INIT, "null.so"}},
       Header() + Loading("null.so") + "null.so: config 7 none\n" + kError +
           "Plugin null.so is incompatible with this version!\n"},
      {"not a library", {{nullptr, "fake.so"}},
       Header() + Loading("fake.so") + kError + "Plugin fake.so is not supported.\n"},
      {"only exact .so names count",
       {{FIXTURE_RECORDER, "b.so.bak"}, {FIXTURE_RECORDER, "B.SO"}, {nullptr, "readme.txt"}}, ""},
      {"empty folder", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Without this, files of the previous case would be loaded again and add their lines to this
    // one's output.
    fs::remove_all(folder);
    fs::create_directory(folder);
    for (const Planted& p : c.files) Plant(p);
    EXPECT_EQ(Load(), c.expected);
  }
}

// The fixture registers its tick handler before it returns null. The handler still answers OnTick,
// so a refusal must neither drop the registration nor unload the library that holds the handler's
// code.
TEST_F(PluginLoadingTest, RefusedInitialiserKeepsWhatItRegistered) {
  Plant({FIXTURE_NULL_INIT, "null.so"});
  Load();
  EXPECT_EQ(Capture([&] { manager.OnTick(); }), "null.so: first tick\n");
}

// Two copies of the recorder: every event reaches both, in load order, with
// its arguments intact across the library boundary.
TEST_F(PluginLoadingTest, LoadedPluginsSeeEveryEventInLoadOrder) {
  Plant({FIXTURE_RECORDER, "one.so"});
  Plant({FIXTURE_RECORDER, "two.so"});
  Load();
  const std::vector<std::string> order = ListingOrder();
  ASSERT_EQ(order.size(), 2u);

  // These pointers are plain numbers with no object behind them, so the manager and the recorder
  // may pass and print them but never dereference them. Distinct values expose swapped arguments:
  // a death must read "playerDeath 100 7 101", victim before killer.
  auto* player = reinterpret_cast<zavo::IPlayer*>(100);
  auto* other = reinterpret_cast<zavo::IPlayer*>(101);
  auto* vehicle = reinterpret_cast<zavo::IVehicle*>(200);
  auto* entity = reinterpret_cast<zavo::IEntity*>(300);
  auto* colshape = reinterpret_cast<zavo::IColshape*>(400);
  auto* checkpoint = reinterpret_cast<zavo::ICheckpoint*>(500);
  zavo::arg_t cells[2];
  cells[0].SetInt32(-5);
  cells[1].SetString("txt");
  const zavo::args_t args{2, cells};

  struct Case {
    std::function<void()> raise;
    std::vector<std::string> lines;  // per plug-in, in order
  };
  // The lambdas capture locals by reference, which holds because they run before the test returns.
  // OnPlayerExitVehicle is the one call expecting two lines: the start of the exit is reported
  // before the exit itself. A null trailer is printed as 0.
  const std::vector<Case> cases = {
      {[&] { manager.OnEntityCreated(entity); }, {"entityCreated 300"}},
      {[&] { manager.OnEntityDestroyed(entity); }, {"entityDestroyed 300"}},
      {[&] { manager.OnEntityModelChange(entity, 9); }, {"entityModelChange 300 9"}},
      {[&] { manager.OnPlayerJoin(player); }, {"playerJoin 100"}},
      {[&] { manager.OnPlayerReady(player); }, {"playerReady 100"}},
      {[&] { manager.OnPlayerQuit(player, 2, "kicked out"); }, {"playerQuit 100 2 kicked out"}},
      {[&] { manager.OnPlayerCommand(player, u"/tp"); }, {"playerCommand 100 /tp"}},
      {[&] { manager.OnPlayerChat(player, u"hello"); }, {"playerChat 100 hello"}},
      {[&] { manager.OnPlayerDeath(player, 7, other); }, {"playerDeath 100 7 101"}},
      {[&] { manager.OnPlayerSpawn(player); }, {"playerSpawn 100"}},
      {[&] { manager.OnPlayerDamage(player, 10, 20); }, {"playerDamage 100 10 20"}},
      {[&] { manager.OnPlayerWeaponChange(player, 1, 2); }, {"playerWeaponChange 100 1 2"}},
      {[&] { manager.OnPlayerClientByte(player, 77); }, {"playerClientByte 100 77"}},
      {[&] { manager.OnPlayerStartEnterVehicle(player, vehicle, 1); }, {"playerStartEnterVehicle 100 200 1"}},
      {[&] { manager.OnPlayerEnterVehicle(player, vehicle, 2); }, {"playerEnterVehicle 100 200 2"}},
      {[&] { manager.OnPlayerStartExitVehicle(player, vehicle); }, {"playerStartExitVehicle 100 200"}},
      {[&] { manager.OnPlayerExitVehicle(player, vehicle); },
       {"playerStartExitVehicle 100 200", "playerExitVehicle 100 200"}},
      {[&] { manager.OnIncomingConnection("127.0.0.9", "serial", "sc", 42, 1); },
       {"incomingConnection 127.0.0.9 serial sc 42 1"}},
      {[&] { manager.OnVehicleDeath(vehicle, 3, player); }, {"vehicleDeath 200 3 100"}},
      {[&] { manager.OnVehicleSirenToggle(vehicle, true); }, {"vehicleSiren 200 on"}},
      {[&] { manager.OnVehicleHornToggle(vehicle, false); }, {"vehicleHorn 200 off"}},
      {[&] { manager.OnTrailerAttached(vehicle, nullptr, false); }, {"trailerAttached 200 0 no"}},
      {[&] { manager.OnVehicleDamage(vehicle, 30, 40); }, {"vehicleDamage 200 30 40"}},
      {[&] { manager.OnPlayerEnterColshape(player, colshape); }, {"playerEnterColshape 100 400"}},
      {[&] { manager.OnPlayerExitColshape(player, colshape); }, {"playerExitColshape 100 400"}},
      {[&] { manager.OnPlayerEnterCheckpoint(player, checkpoint); }, {"playerEnterCheckpoint 100 500"}},
      {[&] { manager.OnPlayerExitCheckpoint(player, checkpoint); }, {"playerExitCheckpoint 100 500"}},
      {[&] { manager.CallLocalEvent(5, args); }, {"localEvent 5 [-5,'txt']"}},
      {[&] { manager.OnServerShutdown(); }, {"serverShutdown"}},
      {[&] { manager.OnReceiveRpc(player, 6, 1, args); }, {"receiveRpc 100 6 1 [-5,'txt']"}},
      {[&] { manager.OnResolveRpc(player, 6, 2, args); }, {"resolveRpc 100 6 2 [-5,'txt']"}},
      {[&] { manager.OnRejectRpc(player, 6, 3, 0); }, {"rejectRpc 100 6 3 0"}},
  };
  for (const Case& c : cases) {
    std::string expected;
    for (const std::string& plugin : order) {
      // One plug-in's lines stay together: for the vehicle exit, the first plug-in prints both its
      // start and its exit line before the second prints either.
      for (const std::string& line : c.lines) expected += plugin + ": " + line + "\n";
    }
    SCOPED_TRACE(c.lines.front());
    EXPECT_EQ(Capture(c.raise), expected);
  }

  // A remote event reaches every player handler; the subscription of the
  // plug-in that subscribed last replaced the earlier one.
  const std::string remote = std::to_string(qor::NameHash("fixture-remote"));
  // The expected text also fixes the sequence: both handlers run first, then the single callback,
  // from the plug-in loaded last.
  EXPECT_EQ(Capture([&] { manager.OnPlayerRemoteEvent(player, qor::NameHash("fixture-remote"), args); }),
            order[0] + ": playerRemoteEvent 100 " + remote + " [-5,'txt']\n" + order[1] +
                ": playerRemoteEvent 100 " + remote + " [-5,'txt']\n" + order[1] +
                ": remoteEventCallback 100 [-5,'txt']\n");
}

}  // namespace
