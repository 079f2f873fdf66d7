// C# scripting in the real server process: the `csharp` setting, the start
// road with its failures, and a C# resource end to end with a protocol test
// client: a command gives the player a vehicle and a chat line, a remote event
// comes back to him through the argument lists.

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>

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

constexpr char kServer[] = ZAVO_SERVER_EXE;
constexpr char kReady[] = "The server is ready to accept connections.\n";
constexpr char kEntryLine[] = "Bootstrapper: entry point reached\n";
constexpr char kInitializeApi[] = "Bootstrapper: InitializeAPI 256 9add38158152eb38 CreateBlip aliases-shared\n";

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
    fs::create_directories(runtime);
    fs::create_directories(dir.Path() / "dotnet" / "resources");
    fs::create_directories(dir.Path() / "plugins");
    fs::copy_file(FIXTURE_RECORDER, dir.Path() / "plugins" / "recorder.so");
    fs::copy_file(fs::path(RESOURCE_DIR) / "TestResource.dll", dir.Path() / "dotnet" / "resources" / "TestResource.dll");
  }

  static void CopyBootstrapperTo(const fs::path& to) {
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(BOOTSTRAPPER_DIR))
      fs::copy_file(entry.path(), to / entry.path().filename(), fs::copy_options::overwrite_existing);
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
  CopyBootstrapperTo(runtime);
  ScopedEnv trace("COREHOST_TRACE", "1");
  struct Case {
    const char* setting;
    bool enabled;
  } cases[] = {{"", false}, {"\"disabled\"", false}, {"\"Disabled\"", true}, {"\"\"", true}};
  for (const Case& c : cases) {
    auto server = Start(c.setting);
    const std::string output = Stop(*server);
    EXPECT_EQ(output.find("Tracing enabled") != std::string::npos, c.enabled) << c.setting << "\n" << output;
    EXPECT_EQ(output.find(kEntryLine) != std::string::npos, c.enabled) << c.setting;
    EXPECT_EQ(Occurrences(output, kInitializeApi), c.enabled ? 1u : 0u) << c.setting;
  }
}

TEST_F(CSharpProcess, AResourceAnswersAPlayerEndToEnd) {
  CopyBootstrapperTo(runtime);
  auto server = Start();
  Bot ann;
  ASSERT_TRUE(zavo_test::JoinAs(ann, port, "Ann")) << server->Output();

  ann.Send(EncodeCommand(u"veh"));
  // He stands by the new vehicle: it is created for him in range (33).
  std::optional<Message> created = ann.WaitFor(33);
  ASSERT_TRUE(created) << server->Output();
  std::optional<Message> chat = ann.WaitFor(server::kChat);
  ASSERT_TRUE(chat) << server->Output();
  EXPECT_EQ(std::get<ChatLine>(chat->body).text, "Vehicle 0 is yours");

  const std::vector<Arg> args{Arg::Int32(5), Arg::String("three"), Arg::Float(1.5f)};
  ann.Send(EncodeRemoteEvent(NameHash("echo"), args));
  std::optional<Message> echoed = ann.WaitFor(server::kClientEvent);
  ASSERT_TRUE(echoed) << server->Output();
  const ClientEvent& event = std::get<ClientEvent>(echoed->body);
  EXPECT_EQ(event.hash, NameHash("echo"));
  EXPECT_EQ(event.args, args);

  const std::string output = Stop(*server);
  // The table first, once; then the events, each after the plug-in heard it.
  EXPECT_EQ(Occurrences(output, kInitializeApi), 1u) << output;
  EXPECT_LT(output.find(kInitializeApi), output.find("Bootstrapper: On")) << output;
  EXPECT_LT(output.find(kInitializeApi), output.find("Bootstrapper: Tick")) << output;
  const auto plugin = RecorderLine(output, "playerCommand \\d+ veh");
  const auto managed = output.find("Bootstrapper: OnPlayerCommand 0 3 veh\n");
  ASSERT_NE(plugin, std::string::npos) << output;
  ASSERT_NE(managed, std::string::npos) << output;
  EXPECT_LT(plugin, managed);
  EXPECT_EQ(output.find("OnPlayerJoin"), std::string::npos) << "the join is not forwarded";
  EXPECT_EQ(Occurrences(output, "Bootstrapper: Unload\n"), 1u) << output;
  EXPECT_LT(output.find("recorder.so: serverShutdown\n"), output.find("Bootstrapper: Unload\n"));
}

// The answer of managed code decides, after the plug-in accepted: 1 refuses.
TEST_F(CSharpProcess, AConnectionManagedCodeRefusesIsClosed) {
  CopyBootstrapperTo(runtime);
  ScopedEnv refuse("BOOTSTRAPPER_REFUSE", "1");
  auto server = Start();
  Bot refused;
  ASSERT_TRUE(refused.Connect("127.0.0.1", port));
  refused.Send(EncodeConnectionRequest(ConnectionRequest{}));
  EXPECT_TRUE(refused.WaitClosed()) << server->Output();
  const std::string output = Stop(*server);
  const auto plugin = RecorderLine(output, "incomingConnection 127\\.0\\.0\\.1 .*");
  const auto managed = output.find("Bootstrapper: OnIncomingConnection 127.0.0.1 ");
  ASSERT_NE(plugin, std::string::npos) << output;
  ASSERT_NE(managed, std::string::npos) << output;
  EXPECT_LT(plugin, managed);
  EXPECT_NE(output.find(" -> 1\n", managed), std::string::npos);
  EXPECT_EQ(RecorderLine(output, "playerJoin \\d+"), std::string::npos) << output;
}

TEST_F(CSharpProcess, TheTableArrivesAlsoWhenOnlyTheApplicationRootHoldsTheAssembly) {
  CopyBootstrapperTo(dir.Path() / "approot");
  ScopedEnv root("BRIDGE_APP_ROOT", (dir.Path() / "approot").string());
  auto server = Start();
  const std::string output = Stop(*server);
  const auto failed = output.find("coreclr_execute_assembly failed - status: 0x80070002, code: 0\n");
  ASSERT_NE(failed, std::string::npos) << output;
  EXPECT_LT(failed, output.find(kInitializeApi)) << output;
  EXPECT_EQ(Occurrences(output, kInitializeApi), 1u);
}

TEST_F(CSharpProcess, AFailedStartForwardsNothingAndTheServerRunsOn) {
  CopyBootstrapperTo(runtime);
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
  EXPECT_EQ(output.find("Bootstrapper:"), std::string::npos) << output;
}

}  // namespace
