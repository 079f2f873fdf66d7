// The server in script mode, run from a directory whose map file and script
// package create, list and destroy entities through the collections of the
// shipped bootstrap; the package prints what it sees.

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "server/FreePort.h"
#include "server/ScratchDir.h"
#include "server/plugins/ServerProcess.h"
#include "server/scripting/process/ShippedScripts.h"

namespace {

namespace fs = std::filesystem;


// One vehicle and one prop. Each gets id 0 in its own collection, so the package's two vehicles
// get ids 1 and 2. The prop lies 10 units from the point [90, 0, 0] that the package asks about.
constexpr char kMap[] = R"({"Map": {"Objects": {"MapObject": [
  {"Type": "Vehicle", "Hash": "418536135", "Position": {"X": "1", "Y": "2", "Z": "3"}, "Rotation": {"X": "0", "Y": "0", "Z": "30"}},
  {"Type": "Prop", "Hash": "7", "Position": {"X": "100", "Y": "0", "Z": "0"}, "Rotation": {"X": "0", "Y": "0", "Z": "0"}}
]}}})";

// The argument list has eleven entries. For the second vehicle, slice(0, 10) drops the last one
// and 5 takes its place, which puts that vehicle alone in dimension 5. The range search still
// lists it, so forEachInRange doesn't filter by dimension.
constexpr char kPackage[] = R"(
const ids = (list) => list.map((e) => e.__id).join(',');
const say = (text) => console.log('pools: ' + text);
say(`map vehicles ${ids(qor.vehicles.toArray())} objects ${ids(qor.objects.toArray())}`);
const args = [0x1234, [0, 0, 0], 0, 'A', 255, false, true, 0, 0, 0, 0];
const a = qor.vehicles.new(...args);
const b = new qor.Vehicle(...args.slice(0, 10), 5);
say(`created ${a.__id} ${b.__id} listed ${Object.keys(qor.vehicles).join(',')} length ${qor.vehicles.length}`);
const near = [];
qor.vehicles.forEachInRange({x: 0, y: 0, z: 0}, 600, (v) => near.push(v.__id));
const inFive = [];
qor.vehicles.forEachInDimension(5, (v) => inFive.push(v.__id));
say(`in range ${near.join(',')} in dimension 5 ${inFive.join(',')}`);
say(`closest object ${qor.objects.getClosest([90, 0, 0]) === qor.objects[0]}`);
a.destroy();
qor.vehicles.destroy(b.__id);
say(`after destroy ${ids(qor.vehicles.toArray())} length ${qor.vehicles.length} ${qor.vehicles[1]}`);
qor.world.time.set(7, 8, 9);
say(`world ${qor.world.weather} ${qor.world.time.hour}:${qor.world.time.minute}:${qor.world.time.second}`);
// Once the download service runs, a rescan publishes the packages again.
setTimeout(() => {
  qor.players.reloadResources(false);
  say('done');
}, 300);
)";

// The directory must be complete before the process starts, because the server reads its settings,
// map and package from there.
TEST(ScriptPoolsProcess, PackageCreatesListsAndDestroysEntities) {
  const std::uint16_t port = zavo_test::FreeGamePort();
  zavo_test::ScratchDir dir;
  dir.Write("conf.json", "{\"name\": \"Pools\", \"port\": " + std::to_string(port) + "}");
  zavo_test::InstallShippedScripts(dir.Path());
  fs::create_directories(dir.Path() / "maps");
  dir.Write("maps/city.json", kMap);
  fs::create_directories(dir.Path() / "packages/pools");
  dir.Write("packages/pools/index.js", kPackage);

  zavo_test::ServerProcess server(ZAVO_SERVER_EXE, dir.Path());
  // The package prints this line last, from its timer, so once it shows up all the lines checked
  // below have been printed too.
  ASSERT_TRUE(server.WaitFor("pools: done\n")) << server.Output();
  server.Signal(SIGINT);
  EXPECT_EQ(server.Finish(), 0);
  const std::string& out = server.Output();
  // Searched for as one block, so the order of the lines matters and no other output may come
  // between them.
  const std::string expected =
      "pools: map vehicles 0 objects 0\n"
      "pools: created 1 2 listed 0,1,2 length 3\n"
      "pools: in range 0,1,2 in dimension 5 2\n"
      "pools: closest object true\n"
      "pools: after destroy 0 length 1 undefined\n"
      "pools: world EXTRASUNNY 7:8:9\n";
  EXPECT_NE(out.find(expected), std::string::npos) << out;
  const std::string weight = "Client-side packages weight: ";
  const std::size_t first = out.find(weight);
  ASSERT_NE(first, std::string::npos) << out;
  // Searching from first + 1 demands a second announcement, which the package's reloadResources
  // call should bring.
  EXPECT_NE(out.find(weight, first + 1), std::string::npos) << out;
}

}  // namespace
