// C# scripting in the real server process: the `csharp` setting, the start
// road with its failures, and C# resources end to end with a protocol test
// client, beside the native recorder plug-in: the server's own host runs the
// Recorder resource (a "rec: " line for every event it hears) and the docs'
// example Vehicles; a command gives the player a vehicle and a chat line,
// remote events come back to him through the argument lists.

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "CSharpLayout.h"
#include "server/FreePort.h"
#include "server/JoinedBot.h"
#include "server/ScopedEnv.h"
#include "server/ScratchDir.h"
#include "server/plugins/ServerProcess.h"
#include "tools/bot/Bot.h"

namespace {

namespace fs = std::filesystem;
using namespace zavo_bot;
using zavo_test::ScopedEnv;
using bridgetest::AddResource;
using bridgetest::CopyHost;

constexpr char kServer[] = ZAVO_SERVER_EXE;
constexpr char kReady[] = "The server is ready to accept connections.\n";
// The resources start once the host has the native table (after its entry
// point ran).
const std::string kStarted = bridgetest::StartedLine("Recorder");

// Where the first recorder line matching `pattern` (after "recorder.so: ") starts; npos when none.
std::size_t RecorderLine(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("recorder\\.so: " + pattern + "\n"))) return std::string::npos;
  return static_cast<std::size_t>(m.position(0));
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class CSharpProcess : public ::testing::Test {
 protected:
  zavo_test::ScratchDir dir;
  const std::uint16_t port = zavo_test::FreeGamePort();
  const fs::path runtime = dir.Path() / "dotnet" / "runtime";

  void SetUp() override {
    fs::create_directories(dir.Path() / "plugins");
    fs::copy_file(FIXTURE_RECORDER, dir.Path() / "plugins" / "recorder.so");
    AddResource(dir.Path(), "Recorder");
  }

  // `csharp` member: the text after "csharp": (empty for no member).
  std::unique_ptr<zavo_test::ServerProcess> Start(const std::string& csharp = "\"enabled\"") {
    dir.Write("conf.json", "{\"enable-nodejs\": false, \"port\": " + std::to_string(port) +
                               (csharp.empty() ? "" : ", \"csharp\": " + csharp) + "}");
    auto server = std::make_unique<zavo_test::ServerProcess>(kServer, dir.Path());
    EXPECT_TRUE(server->WaitFor(kReady)) << server->Output();
    return server;
  }
  static std::string Stop(zavo_test::ServerProcess& server) {
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Finish(), 0) << server.Output();
    return server.Output();
  }
};

TEST_F(CSharpProcess, OnlyTheExactTextDisabledKeepsCSharpOff) {
  CopyHost(runtime);
  ScopedEnv trace("COREHOST_TRACE", "1");
  struct Case {
    const char* setting;
    bool enabled;
  } cases[] = {{"", false}, {"\"disabled\"", false}, {"\"Disabled\"", true}, {"\"\"", true}};
  for (const Case& c : cases) {
    auto server = Start(c.setting);
    const std::string output = Stop(*server);
    EXPECT_EQ(output.find("Tracing enabled") != std::string::npos, c.enabled) << c.setting << "\n" << output;
    EXPECT_EQ(Occurrences(output, kStarted), c.enabled ? 1u : 0u) << c.setting;
    EXPECT_EQ(output.find("[ERROR]"), std::string::npos) << output;
  }
}

TEST_F(CSharpProcess, ResourcesAnswerAPlayerEndToEnd) {
  CopyHost(runtime);
  AddResource(dir.Path(), "Vehicles");
  auto server = Start();
  // The recorder's own vehicle is the first.
  ASSERT_TRUE(server->WaitFor("rec: setup V0 C0 K0\n")) << server->Output();
  Bot ann;
  ASSERT_TRUE(zavo_test::JoinAs(ann, port, "Ann")) << server->Output();

  ann.Send(EncodeCommand(u"veh"));
  // He stands by the new vehicle: it is created for him in range (33).
  std::optional<Message> created = ann.WaitFor(33);
  ASSERT_TRUE(created) << server->Output();
  std::optional<Message> chat = ann.WaitFor(server::kChat);
  ASSERT_TRUE(chat) << server->Output();
  EXPECT_EQ(std::get<ChatLine>(chat->body).text, "Vehicle 1 with plate ANN is yours");

  const std::vector<Arg> args{Arg::Int32(5),        Arg::String("three"), Arg::Float(1.5f), Arg::Boolean(1),
                              Arg::Vector(1, 2, 3), Arg::Null(),          Arg::Entity(1, 0), Arg::Int64(-2)};
  ann.Send(EncodeRemoteEvent(NameHash("echo"), args));
  std::optional<Message> echoed = ann.WaitFor(server::kClientEvent);
  ASSERT_TRUE(echoed) << server->Output();
  const ClientEvent& event = std::get<ClientEvent>(echoed->body);
  EXPECT_EQ(event.hash, NameHash("echo"));
  EXPECT_EQ(event.args, args);

  // The unsigned values by the unsigned natives' own names, from the main
  // list and from a thread list: bit for bit as the signed values.
  ann.Send(EncodeRemoteEvent(NameHash("unsigned"), {}));
  for (int i = 0; i < 2; ++i) {
    std::optional<Message> unsignedEvent = ann.WaitFor(server::kClientEvent);
    ASSERT_TRUE(unsignedEvent) << i << "\n" << server->Output();
    EXPECT_EQ(std::get<ClientEvent>(unsignedEvent->body).hash, NameHash("unsigned"));
    EXPECT_EQ(std::get<ClientEvent>(unsignedEvent->body).args, (std::vector<Arg>{Arg::Int32(-1), Arg::Int64(-1)}));
  }
  EXPECT_TRUE(server->WaitFor("rec: unsigned shared i-1 l-1\n")) << server->Output();

  const std::string output = Stop(*server);
  EXPECT_EQ(output.find("[ERROR]"), std::string::npos) << output;
  // The table first, once; then the events, each after the plug-in heard it.
  EXPECT_EQ(Occurrences(output, kStarted), 1u) << output;
  EXPECT_LT(output.find(kStarted), output.find("rec: connection ")) << output;
  EXPECT_LT(output.find(kStarted), output.find("rec: tick")) << output;
  const auto plugin = RecorderLine(output, "playerCommand \\d+ veh");
  const auto managed = output.find("rec: command P0 s'veh' 3\n");
  ASSERT_NE(plugin, std::string::npos) << output;
  ASSERT_NE(managed, std::string::npos) << output;
  EXPECT_LT(plugin, managed);
  EXPECT_EQ(Occurrences(output, "rec: shutdown\n"), 1u) << output;
  EXPECT_LT(output.find("recorder.so: serverShutdown\n"), output.find("rec: shutdown\n"));
}

// The answer of managed code decides, after the plug-in accepted: the
// recorder refuses the serial "refuse-me".
TEST_F(CSharpProcess, AConnectionManagedCodeRefusesIsClosed) {
  CopyHost(runtime);
  auto server = Start();
  Bot refused;
  ASSERT_TRUE(refused.Connect("127.0.0.1", port));
  ConnectionRequest request;
  request.serial = "refuse-me";
  refused.Send(EncodeConnectionRequest(request));
  EXPECT_TRUE(refused.WaitClosed()) << server->Output();
  const std::string output = Stop(*server);
  const auto plugin = RecorderLine(output, "incomingConnection 127\\.0\\.0\\.1 .*");
  const auto managed = output.find("rec: connection 127.0.0.1 s'refuse-me' 9 ");
  ASSERT_NE(plugin, std::string::npos) << output;
  ASSERT_NE(managed, std::string::npos) << output;
  EXPECT_LT(plugin, managed);
  EXPECT_NE(output.find(" refused\n", managed), std::string::npos);
  EXPECT_EQ(RecorderLine(output, "playerJoin \\d+"), std::string::npos) << output;
}

TEST_F(CSharpProcess, TheTableArrivesAlsoWhenOnlyTheApplicationRootHoldsTheAssembly) {
  CopyHost(dir.Path() / "approot");
  ScopedEnv root("BRIDGE_APP_ROOT", (dir.Path() / "approot").string());
  auto server = Start();
  const std::string output = Stop(*server);
  const auto failed = output.find("coreclr_execute_assembly failed - status: 0x80070002, code: 0\n");
  ASSERT_NE(failed, std::string::npos) << output;
  EXPECT_LT(failed, output.find(kStarted)) << output;
  EXPECT_EQ(Occurrences(output, kStarted), 1u);
}

TEST_F(CSharpProcess, AFailedStartForwardsNothingAndTheServerRunsOn) {
  CopyHost(runtime);
  AddResource(dir.Path(), "Vehicles");
  ScopedEnv path("PATH", dir.Path().string());
  auto server = Start();
  EXPECT_NE(server->Output().find("Could not resolve CoreCLR path."), std::string::npos) << server->Output();
  Bot ann;
  ASSERT_TRUE(zavo_test::JoinAs(ann, port, "Ann")) << server->Output();
  ann.Send(EncodeCommand(u"veh"));
  ann.Send(EncodeChat(u"hello"));
  EXPECT_TRUE(server->WaitUntil([&] { return RecorderLine(server->Output(), "playerChat \\d+ hello") != std::string::npos; }))
      << server->Output();
  const std::string output = Stop(*server);
  EXPECT_NE(output.find("recorder.so: incomingConnection 127.0.0.1"), std::string::npos) << output;
  EXPECT_NE(RecorderLine(output, "playerCommand \\d+ veh"), std::string::npos) << output;
  EXPECT_EQ(output.find("rec: "), std::string::npos) << output;
  EXPECT_EQ(output.find("C# resource"), std::string::npos) << output;
}

}  // namespace
