// Players as they meet the server: the real server process with the recorder
// plug-in, and protocol test clients on 127.0.0.1 that connect, join, chat,
// send commands, remote events and procedure calls, answer the plug-in's
// procedure call and quit; and the connections the server turns away.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "server/FreePort.h"
#include "server/JoinedBot.h"
#include "server/ScratchDir.h"
#include "server/common/NameHash.h"
#include "server/plugins/ServerProcess.h"
#include "tools/bot/Bot.h"

namespace {

namespace fs = std::filesystem;
using namespace zavo_bot;

constexpr char kServer[] = ZAVO_SERVER_EXE;
constexpr char kReady[] = "The server is ready to accept connections.\n";

class ClientMessagesProcess : public ::testing::Test {
 protected:
  zavo_test::ScratchDir dir;
  std::uint16_t port = zavo_test::FreeGamePort();

  // A server with the recorder plug-in and these extra configuration members.
  std::unique_ptr<zavo_test::ServerProcess> Start(const std::string& extra = "") {
    dir.Write("conf.json", "{\"enable-nodejs\": false, \"port\": " + std::to_string(port) + extra + "}");
    fs::create_directories(dir.Path() / "plugins");
    fs::copy_file(FIXTURE_RECORDER, dir.Path() / "plugins" / "recorder.so", fs::copy_options::overwrite_existing);
    auto server = std::make_unique<zavo_test::ServerProcess>(kServer, dir.Path());
    EXPECT_TRUE(server->WaitFor(kReady)) << server->Output();
    return server;
  }
  static void Stop(zavo_test::ServerProcess& server) {
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Finish(), 0) << server.Output();
  }
  // Waits for a recorder line matching `pattern` (after "recorder.so: ").
  static bool WaitForLine(zavo_test::ServerProcess& server, const std::string& pattern) {
    const std::regex line("recorder\\.so: " + pattern + "\n");
    return server.WaitUntil([&] { return std::regex_search(server.Output(), line); });
  }
  // Runs the command-line client against the server with `arguments`; its
  // output, and its exit status in `status`.
  std::string RunCommandLineClient(const std::string& arguments, int& status) const {
    const std::string command = std::string(ZAVO_BOT_EXE) + " --port " + std::to_string(port) + " " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    if (pipe == nullptr) {
      status = -1;
      return out;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    status = pclose(pipe);
    return out;
  }
  // Waits for a stream update that names `id` among the players streamed in.
  static bool SeesStreamedIn(Bot& bot, std::uint16_t id) {
    for (int i = 0; i < 50; ++i) {
      const std::optional<Message> m = bot.WaitFor(server::kStreamUpdate);
      if (!m) return false;
      const auto* update = std::get_if<StreamUpdate>(&m->body);
      if (update != nullptr && std::count(update->playersIn.begin(), update->playersIn.end(), id) > 0) return true;
    }
    return false;
  }
};

TEST_F(ClientMessagesProcess, BotsJoinTalkCallAndQuit) {
  auto server = Start(R"(, "fixture-call-proc-on-join": 1)");
  Bot ann, bob;
  ASSERT_TRUE(ann.Connect("127.0.0.1", port));
  ann.AnswerProcedures(Bot::Answer{2, Arg::String("done")});
  ConnectionRequest request;
  request.clientValue = 4242;
  request.platform = 3;
  ann.Send(EncodeConnectionRequest(request));
  std::optional<Message> accepted = ann.WaitFor(server::kConnectionAccepted);
  ASSERT_TRUE(accepted) << server->Output();
  // 3 header bytes, u16, u64, then 171 bits: bit, u16, bit, bit, u16, f32, u32, u32, u32, u8.
  EXPECT_EQ(accepted->bytes.size(), 3u + 2 + 8 + 22);
  const ServerInfo* info = std::get_if<ServerInfo>(&accepted->body);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->playerId, 0);
  // The package scan at start publishes a list even for an empty folder (its key is new each start), and
  // clients are told the hash of the very bytes the server keeps as its list cache.
  const std::string list = dir.Read("client_packages/.listcache");
  EXPECT_FALSE(list.empty());
  EXPECT_EQ(info->listHash, qor::HashBytes(list.data(), list.size()));
  EXPECT_EQ(info->streamDistance, 500.0f);
  EXPECT_EQ(info->downloadHost, std::nullopt);
  EXPECT_EQ(info->downloadPort, port + 1);
  EXPECT_TRUE(info->settingA);
  EXPECT_EQ(info->factor, std::nullopt);
  EXPECT_EQ(info->voiceSampleRate, 0);
  EXPECT_EQ(info->clientValue, 4242u);
  EXPECT_EQ(info->buildStamp, kBuildStamp);
  ASSERT_TRUE(WaitForLine(*server, "incomingConnection 127\\.0\\.0\\.1 bot-serial bot 0 0")) << server->Output();

  ann.Send(EncodeJoin({.name = "Ann"}));
  ASSERT_TRUE(WaitForLine(*server, "playerJoin \\d+")) << server->Output();
  // The plug-in calls a procedure on every joining player; Ann answers it.
  std::optional<Message> call = ann.WaitFor(server::kCallProcedure);
  ASSERT_TRUE(call) << server->Output();
  const ProcedureCall& procedure = std::get<ProcedureCall>(call->body);
  EXPECT_EQ(procedure.hash, NameHash("fixtureProc"));
  EXPECT_EQ(procedure.args, std::vector<Arg>{Arg::Int32(5)});
  EXPECT_TRUE(WaitForLine(*server, "resolveRpc \\d+ 0 " + std::to_string(procedure.callId) + " \\['done'\\]"))
      << server->Output();

  ASSERT_TRUE(zavo_test::JoinAs(bob, port, std::string(120, 'b')));
  std::optional<Message> joined = ann.WaitFor(server::kPlayerJoined);
  ASSERT_TRUE(joined) << server->Output();
  EXPECT_EQ(std::get<PlayerJoined>(joined->body).name, std::string(96, 'b')) << "a long name is cut to 96 bytes";
  EXPECT_EQ(std::get<PlayerJoined>(joined->body).id, 1);

  ann.Send(EncodeChat(u"h\u00e9llo"));
  ann.Send(EncodeChat(u""));
  ann.Send(EncodeCommand(u"veh adder"));
  ann.Send(EncodeRemoteEvent(NameHash("fixture-remote"),
                             std::vector<Arg>{Arg::Int32(5), Arg::String("x"), Arg::Null(), Arg::Entity(0, 1)}));
  ann.Send(EncodeCallProcedure(NameHash("sum"), 77, std::vector<Arg>{Arg::Int32(1), Arg::Boolean(2)}));
  EXPECT_TRUE(WaitForLine(*server, "playerChat \\d+ h\\\\u00e9llo")) << server->Output();
  EXPECT_TRUE(WaitForLine(*server, "playerChat \\d+ ")) << server->Output();
  EXPECT_TRUE(WaitForLine(*server, "playerCommand \\d+ veh adder")) << server->Output();
  EXPECT_TRUE(WaitForLine(*server, "playerRemoteEvent \\d+ " + std::to_string(NameHash("fixture-remote")) +
                                       " \\[5,'x',null,e0:1\\]"))
      << server->Output();
  EXPECT_TRUE(WaitForLine(*server, "remoteEventCallback \\d+ \\[5,'x',null,e0:1\\]")) << server->Output();
  EXPECT_TRUE(WaitForLine(*server, "receiveRpc \\d+ " + std::to_string(NameHash("sum")) + " 77 \\[1,false\\]"))
      << server->Output();

  // Bob quits: the plug-in hears it, Ann is told.
  bob.Send(EncodeQuit());
  bob.Disconnect();
  EXPECT_TRUE(WaitForLine(*server, "playerQuit \\d+ 0 .*")) << server->Output();
  std::optional<Message> left = ann.WaitFor(server::kPlayerLeft);
  ASSERT_TRUE(left) << server->Output();
  EXPECT_EQ(std::get<PlayerLeft>(left->body).id, 1);
  EXPECT_TRUE(ann.IsConnected());
  Stop(*server);
}

// With the batched notices on, players who join are announced in message 4
// (with the other changes of the same slow step), never in message 2.
TEST_F(ClientMessagesProcess, BatchedNoticesAnnounceJoinsInPlayerListChanges) {
  auto server = Start(R"(, "batched-player-notices": true)");
  Bot ann, bob, cat;
  ASSERT_TRUE(zavo_test::JoinAs(ann, port, "Ann")) << server->Output();
  ASSERT_TRUE(bob.Connect("127.0.0.1", port));
  ASSERT_TRUE(cat.Connect("127.0.0.1", port));
  ASSERT_TRUE(bob.HandshakeAndJoin({.name = "Bob"})) << server->Output();
  ASSERT_TRUE(cat.HandshakeAndJoin({.name = "Cat"})) << server->Output();
  std::vector<std::string> announced;
  while (std::count(announced.begin(), announced.end(), "Bob") + std::count(announced.begin(), announced.end(), "Cat") <
         2) {
    const std::optional<Event> e = ann.Next();
    ASSERT_TRUE(e) << server->Output();
    if (e->kind != Event::kMessage) continue;
    ASSERT_NE(e->message.id, server::kPlayerJoined) << "a join announced alone";
    if (e->message.id != server::kPlayerListChanges) continue;
    const auto& changes = std::get<PlayerListChanges>(e->message.body);
    for (const PlayerListChange& change : changes.entries) {
      EXPECT_TRUE(change.joined);
      announced.push_back(change.name);
    }
  }
  Stop(*server);
}

TEST_F(ClientMessagesProcess, RefusedConnectionsAreClosed) {
  auto server = Start();
  struct Case {
    const char* name;
    std::uint32_t version;
    std::uint8_t cef;
    const char* line;  // printed, or none
  };
  const Case cases[] = {
      {"version 12", 12, 0, " due to client version mismatch.\n"},
      {"version 14", 14, 0, " due to client version mismatch.\n"},
      {"browser debugging", 13, 1, " due to \"allow-cef-debugging\" policy violation.\n"},
  };
  for (const Case& c : cases) {
    Bot bot;
    ASSERT_TRUE(bot.Connect("127.0.0.1", port)) << c.name;
    ConnectionRequest request;
    request.version = c.version;
    request.cefDebugging = c.cef;
    bot.Send(EncodeConnectionRequest(request));
    EXPECT_TRUE(bot.WaitClosed()) << c.name;
    for (const Event& event : bot.Drain())
      EXPECT_FALSE(event.kind == Event::kMessage && event.message.id == server::kConnectionAccepted) << c.name;
    const std::string kick = "[N] Kicking 127.0.0.1:" + std::to_string(bot.LocalPort()) + c.line;
    EXPECT_TRUE(server->WaitFor(kick)) << c.name << "\n" << server->Output();
  }

  // A join without an accepted request gets no player.
  Bot eve;
  ASSERT_TRUE(eve.Connect("127.0.0.1", port));
  eve.Send(EncodeJoin({.name = "Eve"}));
  EXPECT_TRUE(eve.WaitClosed());
  Stop(*server);
  EXPECT_EQ(server->Output().find("playerJoin"), std::string::npos) << server->Output();
}

TEST_F(ClientMessagesProcess, ARefusingPluginClosesSilently) {
  auto server = Start(R"(, "fixture-refuse-connections": 1)");
  Bot refused;
  ASSERT_TRUE(refused.Connect("127.0.0.1", port));
  refused.Send(EncodeConnectionRequest(ConnectionRequest{}));
  EXPECT_TRUE(refused.WaitClosed());
  EXPECT_TRUE(WaitForLine(*server, "incomingConnection .*")) << server->Output();
  Stop(*server);
  EXPECT_EQ(server->Output().find("Kicking"), std::string::npos) << server->Output();
}

TEST_F(ClientMessagesProcess, TooManyEventArgumentsAndASecondReadyClose) {
  auto server = Start(R"(, "hide-global-player-names": true)");
  Bot ann, bob;
  ASSERT_TRUE(zavo_test::JoinAs(ann, port, "Ann"));
  ASSERT_TRUE(zavo_test::JoinAs(bob, port, "Bob"));
  std::optional<Message> joined = ann.WaitFor(server::kPlayerJoined);
  ASSERT_TRUE(joined);
  EXPECT_EQ(std::get<PlayerJoined>(joined->body).name, "") << "names hidden";

  ann.Send(EncodeRemoteEvent(NameHash("fixture-remote"), std::vector<Arg>(200, Arg::Int32(1))));
  EXPECT_TRUE(WaitForLine(*server, "remoteEventCallback \\d+ \\[1,1,.*"));
  ann.Send(EncodeRemoteEvent(NameHash("fixture-remote"), std::vector<Arg>(201, Arg::Int32(1))));
  EXPECT_TRUE(ann.WaitClosed()) << "201 arguments";

  bob.Send(EncodeReady());
  EXPECT_TRUE(WaitForLine(*server, "playerReady \\d+"));
  EXPECT_TRUE(bob.IsConnected());
  bob.Send(EncodeReady());
  EXPECT_TRUE(bob.WaitClosed()) << "a second ready";
  Stop(*server);
}

TEST_F(ClientMessagesProcess, TheCommandLineClientJoinsAndChats) {
  auto server = Start();
  int status = 0;
  const std::string out = RunCommandLineClient("--name Cli --chat hi --event fixture-remote,i32:3 --wait-ms 300", status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.rfind("connected\nrecv 55 accepted id=0 ", 0), 0u) << out;
  EXPECT_TRUE(WaitForLine(*server, "playerChat \\d+ hi")) << server->Output();
  EXPECT_TRUE(WaitForLine(*server, "remoteEventCallback \\d+ \\[3\\]")) << server->Output();
  EXPECT_TRUE(WaitForLine(*server, "playerQuit \\d+ 0 .*")) << server->Output();
  Stop(*server);
}

TEST_F(ClientMessagesProcess, BotsLoadTheWorldReportReadyAndStreamEachOther) {
  auto server = Start(R"(, "stream-rate": 100)");
  Bot ann, bob;
  ASSERT_TRUE(zavo_test::JoinAs(ann, port, "Ann")) << server->Output();
  const Bot::World annWorld = ann.LoadWorld();
  ASSERT_EQ(annWorld.error, "") << server->Output();
  ASSERT_TRUE(annWorld.header);
  EXPECT_EQ(annWorld.header->maxPacketLoss, 30.0f);
  EXPECT_EQ(annWorld.header->maxPing, 350);
  EXPECT_EQ(annWorld.header->minFps, 30);
  EXPECT_EQ(annWorld.header->mark, 1);
  EXPECT_EQ(annWorld.header->downloadServer, 1);
  ASSERT_EQ(annWorld.snapshot.parts.size(), 11u);
  EXPECT_EQ(annWorld.snapshot.parts[0].size(), 6u) << "Ann is not in her own player part";

  ASSERT_TRUE(zavo_test::JoinAs(bob, port, "Bob")) << server->Output();
  const Bot::World bobWorld = bob.LoadWorld();
  ASSERT_EQ(bobWorld.error, "") << server->Output();
  EXPECT_NE(bobWorld.header->cycle, annWorld.header->cycle);
  EXPECT_NE(bobWorld.header->key, annWorld.header->key);
  EXPECT_GT(bobWorld.snapshot.parts[0].size(), 6u) << "Bob's player part lists Ann";

  EXPECT_TRUE(WaitForLine(*server, "playerReady \\d+")) << server->Output();
  EXPECT_TRUE(SeesStreamedIn(ann, 1)) << server->Output();
  EXPECT_TRUE(SeesStreamedIn(bob, 0)) << server->Output();

  // The slot after 254 and a missing number get nothing.
  const auto http = static_cast<std::uint16_t>(port + 1);
  EXPECT_EQ(HttpGet("127.0.0.1", http, "/hnds/255", std::chrono::seconds(10)), std::nullopt);
  EXPECT_EQ(HttpGet("127.0.0.1", http, "/hnds/", std::chrono::seconds(10)), std::nullopt);
  Stop(*server);
}

// A client fetches its cycle's blob before it reports ready. The download
// service serves a blob until every player of its cycle has reported ready or
// left, and then lets it go instead of holding it until the cycle number
// comes round again 255 cycles later.
TEST_F(ClientMessagesProcess, ACyclesBlobIsServedUntilItsPlayersHaveLoadedTheWorldOrLeft) {
  auto server = Start();
  const auto http = static_cast<std::uint16_t>(port + 1);
  const auto served = [&](std::uint8_t cycle) {
    return HttpGet("127.0.0.1", http, "/hnds/" + std::to_string(cycle), std::chrono::seconds(10)).has_value();
  };
  enum class Then { kReportReady, kLeave, kNothing };
  struct Case {
    const char* name;
    Then then;
  };
  const std::vector<Case> cases = {{"Ann", Then::kReportReady}, {"Bob", Then::kLeave}, {"Cid", Then::kNothing}};
  std::vector<std::unique_ptr<Bot>> bots;
  std::vector<std::uint8_t> cycles;
  for (const Case& c : cases) {
    bots.push_back(std::make_unique<Bot>());
    ASSERT_TRUE(zavo_test::JoinAs(*bots.back(), port, c.name)) << server->Output();
    const Bot::World world = bots.back()->LoadWorld(kPatience, false);
    ASSERT_EQ(world.error, "") << c.name << "\n" << server->Output();
    cycles.push_back(world.header->cycle);
  }
  // Each joined alone, in a cycle of his own; nobody has loaded the world yet.
  ASSERT_EQ(std::set<std::uint8_t>(cycles.begin(), cycles.end()).size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_TRUE(served(cycles[i])) << cases[i].name;

  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].then == Then::kReportReady) bots[i]->Send(EncodeReady());
    if (cases[i].then == Then::kLeave) bots[i]->Disconnect();
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].then == Then::kNothing) continue;
    EXPECT_TRUE(server->WaitUntil([&] { return !served(cycles[i]); })) << cases[i].name << " " << server->Output();
  }
  // Cid's blob outlived the slow steps that let the other two go.
  EXPECT_TRUE(served(cycles[2]));
  Stop(*server);
}

TEST_F(ClientMessagesProcess, WithTheSecondaryServerTheBlobComesFromPortMinusOne) {
  // The setting's name, and the name files written for the download service use.
  for (const char* name : {"enable-secondary-http-server", "http-secondary-server"}) {
    SCOPED_TRACE(name);
    port = zavo_test::FreeGamePort();
    while (zavo_test::detail::BindLoopback(SOCK_STREAM, static_cast<std::uint16_t>(port - 1)) == 0)
      port = zavo_test::FreeGamePort();
    auto server = Start(std::string(", \"") + name + "\": true");
    Bot ann;
    ASSERT_TRUE(zavo_test::JoinAs(ann, port, "Ann")) << server->Output();
    const Bot::World world = ann.LoadWorld();
    ASSERT_EQ(world.error, "") << server->Output();
    EXPECT_EQ(world.header->downloadServer, 2);
    EXPECT_EQ(world.header->secondaryPort, std::optional<std::uint16_t>(port - 1));
    Stop(*server);
  }
}

TEST_F(ClientMessagesProcess, TheCommandLineClientLoadsTheWorld) {
  auto server = Start();
  int status = 0;
  const std::string out = RunCommandLineClient("--load --wait-ms 100", status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("\nworld cycle=\\d+ parts=11\n"))) << out;
  EXPECT_TRUE(WaitForLine(*server, "playerReady \\d+")) << server->Output();
  Stop(*server);
}

}  // namespace
