// C# resources as their authors meet them: the real server process runs the
// real host (dotnet/runtime/ as `make run` lays it out) with resources built
// against ServerApi.dll in dotnet/resources/<name>/, and a protocol test
// client plays. The docs' example answers "/veh"; a resource that fails is
// named and the others run on; every forwarded event reaches a C# handler
// with its values.

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "CSharpLayout.h"
#include "server/FreePort.h"
#include "server/JoinedBot.h"
#include "server/ScratchDir.h"
#include "server/plugins/ServerProcess.h"
#include "tools/bot/Bot.h"
#include "tools/bot/SyncPackets.h"

namespace {

namespace fs = std::filesystem;
using namespace zavo_bot;

constexpr char kServer[] = ZAVO_SERVER_EXE;
constexpr char kReady[] = "The server is ready to accept connections.\n";

using bridgetest::StartedLine;
std::string Failed(const std::string& name) {
  return "\033[31m[ERROR] \033[0mC# resource \033[33m" + name + "\033[0m ";
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class CSharpResources : public ::testing::Test {
 protected:
  zavo_test::ScratchDir dir;
  const std::uint16_t port = zavo_test::FreeGamePort();
  std::unique_ptr<zavo_test::ServerProcess> server;

  void SetUp() override { bridgetest::CopyHost(dir.Path() / "dotnet" / "runtime"); }

  void AddResource(const std::string& name) { bridgetest::AddResource(dir.Path(), name); }

  void Start() {
    dir.Write("conf.json", "{\"enable-nodejs\": false, \"port\": " + std::to_string(port) + ", \"csharp\": \"enabled\"}");
    server = std::make_unique<zavo_test::ServerProcess>(kServer, dir.Path());
    ASSERT_TRUE(server->WaitFor(kReady)) << server->Output();
  }

  std::string Stop() {
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Finish(), 0) << server->Output();
    return server->Output();
  }

  bool Saw(const std::string& text) { return server->WaitFor(text); }

  std::uint16_t JoinBot(Bot& bot, const std::string& name) {
    return zavo_test::JoinAndEnterWorld(bot, *server, port, name);
  }

  static std::string ChatText(Bot& bot) {
    std::optional<Message> chat = bot.WaitFor(server::kChat);
    return chat ? std::get<ChatLine>(chat->body).text : "(no chat line)";
  }
};

// The example of docs/csharp.md: its folder holds its NuGet package's
// Plates.dll beside Vehicles.dll (and before it by name): the resource is
// the assembly named after the folder.
TEST_F(CSharpResources, TheDocsExampleGivesAPlayerAVehicleOnVeh) {
  AddResource("Vehicles");
  ASSERT_TRUE(fs::exists(dir.Path() / "dotnet" / "resources" / "Vehicles" / "Plates.dll"));
  Start();
  ASSERT_TRUE(Saw(StartedLine("Vehicles"))) << server->Output();
  Bot ann;
  JoinBot(ann, "Ann-1");
  ann.Send(EncodeCommand(u"veh"));
  EXPECT_TRUE(ann.WaitFor(33)) << "the vehicle is created where he stands\n" << server->Output();
  EXPECT_EQ(ChatText(ann), "Vehicle 0 with plate ANN1 is yours") << server->Output();
  const std::string output = Stop();
  EXPECT_EQ(output.find("[ERROR]"), std::string::npos) << output;
}

TEST_F(CSharpResources, AFailingResourceIsNamedAndTheOthersRunOn) {
  AddResource("Vehicles");
  AddResource("Thrower");
  AddResource("StartFails");
  // A folder without its assembly, and a stray assembly among the folders.
  fs::create_directories(dir.Path() / "dotnet" / "resources" / "Broken");
  dir.Write("dotnet/resources/Broken/readme.txt", "nothing to load here");
  fs::copy_file(fs::path(RESOURCES_DIR) / "Thrower" / "Thrower.dll", dir.Path() / "dotnet" / "resources" / "Stray.dll");
  Start();
  ASSERT_TRUE(Saw(StartedLine("Vehicles"))) << server->Output();

  // One line each, in the order of the names; the others start.
  const std::string& start = server->Output();
  const auto broken = start.find(Failed("Broken") + "was not loaded: its folder holds no Broken.dll\n");
  const auto startFails = start.find(Failed("StartFails") +
                                     "failed in its start: System.InvalidOperationException: no start today\n");
  const auto thrower = start.find(StartedLine("Thrower"));
  ASSERT_NE(broken, std::string::npos) << start;
  ASSERT_NE(startFails, std::string::npos) << start;
  ASSERT_NE(thrower, std::string::npos) << start;
  EXPECT_LT(broken, startFails);
  EXPECT_LT(startFails, thrower);
  EXPECT_LT(thrower, start.find(StartedLine("Vehicles")));
  EXPECT_EQ(start.find(StartedLine("StartFails")), std::string::npos);
  EXPECT_EQ(start.find("Stray"), std::string::npos) << "only folders are resources";

  // Thrower fails in every command, before Vehicles hears it: named, with its
  // stack, and Vehicles answers each time.
  Bot ann;
  JoinBot(ann, "Ann");
  for (const char* expected : {"Vehicle 0 with plate ANN is yours", "Vehicle 1 with plate ANN is yours"}) {
    ann.Send(EncodeCommand(u"veh"));
    EXPECT_EQ(ChatText(ann), expected) << server->Output();
  }
  const std::string output = Stop();
  const std::string error = Failed("Thrower") + "failed in PlayerCommand: System.InvalidOperationException: no command for veh\n";
  const auto first = output.find(error);
  ASSERT_NE(first, std::string::npos) << output;
  EXPECT_NE(output.find(error, first + 1), std::string::npos) << output;
  EXPECT_NE(output.find("   at Thrower.ThrowerResource", first), std::string::npos) << output;
  EXPECT_NE(output.find("The server has been terminated."), std::string::npos) << output;
}

// The recorder prints "rec: " lines (Recorder.cs): players as P<id>, vehicles
// V<id>, colshapes C<id>, checkpoints K<id>, values with their kind.
TEST_F(CSharpResources, EveryForwardedEventReachesItsHandlerWithItsValues) {
  AddResource("Recorder");
  Start();
  ASSERT_EQ(server->WaitForMatch("rec: setup (V0 C0 K0)\n"), "V0 C0 K0") << server->Output();
  Bot ann, bob;
  const std::uint16_t annId = JoinBot(ann, "Ann");
  const std::uint16_t bobId = JoinBot(bob, "Bob");
  ASSERT_EQ(annId, 0);
  ASSERT_EQ(bobId, 1);
  EXPECT_TRUE(Saw("rec: ready P0\n")) << server->Output();
  EXPECT_TRUE(Saw("rec: ready P1\n")) << server->Output();
  EXPECT_TRUE(Saw("rec: tick\n")) << server->Output();

  const std::vector<Arg> mixed{Arg::Int32(5),       Arg::String("three"), Arg::Float(1.5f), Arg::Boolean(1),
                               Arg::Vector(1, 2, 3), Arg::Null(),          Arg::Entity(1, 0), Arg::Int64(-2),
                               Arg::Binary("\x01\x02"), Arg::Object("{\"a\":1}")};
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(NameHash("mixed")));
  struct Case {
    const char* name;
    Bytes message;
    std::string line;
  } cases[] = {
      {"chat", EncodeChat(u"hi there"), "chat P0 s'hi there' 8"},
      {"command", EncodeCommand(u"hello world"), "command P0 s'hello world' 11"},
      {"death without killer", EncodeDeath(7, std::nullopt), "death P0 l7 null"},
      {"death with killer", EncodeDeath(8, bobId), "death P0 l8 P1"},
      {"enter colshape", EncodeColshapeEvent(0, true), "enterColshape P0 C0"},
      {"exit colshape", EncodeColshapeEvent(0, false), "exitColshape P0 C0"},
      {"enter checkpoint", EncodeCheckpointEvent(0, true), "enterCheckpoint P0 K0"},
      {"exit checkpoint", EncodeCheckpointEvent(0, false), "exitCheckpoint P0 K0"},
      {"remote event with mixed values", EncodeRemoteEvent(NameHash("mixed"), mixed),
       std::string("remote P0 ") + hash + " [i5,s'three',f1.5,true,<1,2,3>,null,V0,l-2,x0102,j{\"a\":1}]"},
  };
  for (const Case& c : cases) {
    ann.Send(c.message);
    EXPECT_TRUE(Saw("rec: " + c.line + "\n")) << c.name << "\n" << server->Output();
  }

  // Seated by his first driving report, out again by his next report on foot.
  Driver driver;
  driver.vehicle = 0;
  driver.report.movement = std::pair{Vec3{1, 2, 3}, Vec3{0, 0, 0}};
  const Bytes drive = EncodeDriverSync(driver);
  OnFoot walk;
  walk.position = Vec3{1, 2, 3};
  EXPECT_TRUE(server->WaitUntil([&] {
    ann.SendSync(drive);
    return server->Output().find("rec: enter P0 V0 0\n") != std::string::npos;
  })) << server->Output();
  EXPECT_NE(server->Output().find("rec: startEnter P0 V0 0\n"), std::string::npos) << server->Output();
  EXPECT_TRUE(server->WaitUntil([&] {
    ann.SendSync(EncodePlayerSync(walk));
    return server->Output().find("rec: exit P0 V0\n") != std::string::npos;
  })) << server->Output();

  // The values go back to the client as they came.
  ann.Send(EncodeRemoteEvent(NameHash("echo"), mixed));
  std::optional<Message> echoed = ann.WaitFor(server::kClientEvent);
  ASSERT_TRUE(echoed) << server->Output();
  EXPECT_EQ(std::get<ClientEvent>(echoed->body).hash, NameHash("echo"));
  EXPECT_EQ(std::get<ClientEvent>(echoed->body).args, mixed);
  // Read by type in place; a value of another type is refused; values kept
  // beyond the handler's call read nothing.
  EXPECT_TRUE(Saw("rec: echo typed 10 5 three f1.5 True <1,2,3> null V0 -2 | the value at 0 is int, not string\n"))
      << server->Output();
  ann.Send(EncodeCommand(u"stale"));
  EXPECT_TRUE(Saw("rec: stale values refused: the event's values were lent for its handler's call only; keep a copy "
                  "(ToArray) to use them later\n"))
      << server->Output();

  // A native from another thread is reported; the posted work runs on the
  // main thread.
  ann.Send(EncodeCommand(u"thread"));
  EXPECT_EQ(ChatText(ann), "back on the main thread: True") << server->Output();
  EXPECT_TRUE(Saw("[Threading Debugging] ERROR: GetPlayerHealth was called out of main thread\n")) << server->Output();

  // An exception that escapes a resource's own thread is its error line.
  ann.Send(EncodeCommand(u"threadthrow"));
  EXPECT_TRUE(Saw(Failed("Recorder") +
                  "failed in a thread of its own: System.InvalidOperationException: thrown on a thread of its own\n"))
      << server->Output();

  // Quits: kicked with a reason, and gone without one.
  ann.Send(EncodeCommand(u"kickme"));
  EXPECT_TRUE(Saw("rec: quit P0 Kicked s'bye'\n")) << server->Output();
  bob.Disconnect();
  EXPECT_TRUE(Saw("rec: quit P1 Disconnected null\n")) << server->Output();

  const std::string output = Stop();
  EXPECT_LT(output.find("rec: shutdown\n"), output.find("rec: stop\n")) << output;
  EXPECT_EQ(Occurrences(output, "[ERROR]"), 1u) << "only the thread's error\n" << output;
}

}  // namespace
