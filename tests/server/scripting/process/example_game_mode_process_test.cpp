// The example game mode of docs/scripting.md, copied into packages/ as a
// server owner copies it, played by the protocol test client: the greeting
// and the timer's tip on join, "/veh adder" giving a vehicle where the player
// stands (seen by his client when it streams in), the ping/pong round trip
// and a client procedure's answer. A second package sends the numbers of the
// value mapping to the client and answers procedures later or not at all.

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "server/FreePort.h"
#include "server/JoinedBot.h"
#include "server/ScratchDir.h"
#include "server/common/NameHash.h"
#include "server/plugins/ServerProcess.h"
#include "server/scripting/process/ShippedScripts.h"
#include "tools/bot/Bot.h"
#include "tools/bot/SyncPackets.h"

namespace {

namespace fs = std::filesystem;
using zavo_bot::Arg;
using zavo_bot::Bot;
using zavo_bot::Message;


// The first ```js block after the "## Example game mode" heading, unchanged.
std::string DocsExample() {
  std::ifstream in(ZAVO_SOURCE_DIR "/docs/scripting.md", std::ios::binary);
  const std::string docs{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::size_t heading = docs.find("\n## Example game mode\n");
  const std::size_t open = docs.find("\n```js\n", heading);
  const std::size_t close = docs.find("\n```\n", open + 1);
  if (heading == std::string::npos || open == std::string::npos || close == std::string::npos) return "";
  return docs.substr(open + 7, close + 1 - (open + 7));
}

constexpr char kValuesPackage[] = R"(
qor.events.add('values', (player) => {
  player.call('values', 2147483653, -2147483649, 2147483647, 1.5, 2 ** 64, 5n, -0);
});
qor.events.addProc('later', async (player, n) => n * 2);
qor.events.addProc('fails', () => { throw new Error('refused'); });
qor.events.add('where', (player, n) => {
  console.log(`values: where ${n} ${JSON.stringify(player.position)}`);
});
)";

// The next chat line the client receives.
std::string NextChat(Bot& bot) {
  const std::optional<Message> m = bot.WaitFor(16);
  if (!m) return "(none)";
  const auto* line = std::get_if<zavo_bot::ChatLine>(&m->body);
  return line != nullptr ? line->text : "(malformed)";
}

// The next client event of this name.
std::optional<zavo_bot::ClientEvent> NextEvent(Bot& bot, std::string_view name) {
  for (int i = 0; i < 20; ++i) {
    const std::optional<Message> m = bot.WaitFor(35);
    if (!m) return std::nullopt;
    const auto* event = std::get_if<zavo_bot::ClientEvent>(&m->body);
    if (event != nullptr && event->hash == qor::NameHash(name)) return *event;
  }
  return std::nullopt;
}

TEST(ExampleGameMode, TheDocsGameModeRunsAndAPlayerPlaysIt) {
  const std::string example = DocsExample();
  ASSERT_NE(example.find("qor.events.addCommand('veh'"), std::string::npos) << example;
  const std::uint16_t port = zavo_test::FreeGamePort();
  zavo_test::ScratchDir dir;
  dir.Write("conf.json", "{\"name\": \"Example\", \"port\": " + std::to_string(port) + ", \"stream-rate\": 100}");
  zavo_test::InstallShippedScripts(dir.Path());
  fs::create_directories(dir.Path() / "packages/freeroam");
  dir.Write("packages/freeroam/index.js", example);
  fs::create_directories(dir.Path() / "packages/values");
  dir.Write("packages/values/index.js", kValuesPackage);

  zavo_test::ServerProcess server(ZAVO_SERVER_EXE, dir.Path());
  ASSERT_TRUE(server.WaitFor("The server is ready to accept connections.\n")) << server.Output();
  Bot ann;
  ASSERT_TRUE(zavo_test::JoinAs(ann, port, "Ann")) << server.Output();
  EXPECT_EQ(NextChat(ann), "Welcome, Ann! Type /veh <model> for a vehicle.");
  ASSERT_EQ(ann.LoadWorld().error, "") << server.Output();
  EXPECT_EQ(NextChat(ann), "Tip: /veh adder");
  ASSERT_TRUE(server.WaitFor("freeroam: tip shown to Player #0\n")) << server.Output();

  // Ann walks to (100, 200, 30); the server has her there once a question after the report says so.
  zavo_bot::OnFoot walk;
  walk.position = zavo_bot::Vec3{100, 200, 30};
  ann.Send(zavo_bot::EncodePlayerSync(walk));
  bool there = false;
  for (int i = 0; i < 50 && !there; ++i) {
    ann.Send(zavo_bot::EncodeRemoteEvent(qor::NameHash("where"), std::vector<Arg>{Arg::Int32(i)}));
    const std::string asked = "values: where " + std::to_string(i) + " ";
    ASSERT_TRUE(server.WaitUntil([&] {
      const std::size_t at = server.Output().find(asked);
      return at != std::string::npos && server.Output().find('\n', at) != std::string::npos;
    })) << server.Output();
    there = server.Output().find(asked + "{\"x\":100,\"y\":200,\"z\":30}\n") != std::string::npos;
  }
  ASSERT_TRUE(there) << server.Output();

  ann.Send(zavo_bot::EncodeCommand(u"veh adder"));
  EXPECT_EQ(NextChat(ann), "Here is your adder.");
  ASSERT_TRUE(server.WaitFor("freeroam: Vehicle #0 (adder) for Player #0\n")) << server.Output();
  std::optional<zavo_bot::StreamedVehicle> seen;
  for (int i = 0; i < 50 && !seen; ++i) {
    const std::optional<Message> m = ann.WaitFor(19);
    ASSERT_TRUE(m) << server.Output();
    if (const auto* update = std::get_if<zavo_bot::StreamUpdate>(&m->body))
      for (const zavo_bot::StreamedVehicle& v : update->vehiclesIn)
        if (v.id == 0) seen = v;
  }
  ASSERT_TRUE(seen) << server.Output();
  EXPECT_EQ(seen->position, (zavo_bot::Vec3{100, 200, 30}));

  ann.Send(zavo_bot::EncodeRemoteEvent(qor::NameHash("ping"), std::vector<Arg>{Arg::Int32(41)}));
  const std::optional<zavo_bot::ClientEvent> pong = NextEvent(ann, "pong");
  ASSERT_TRUE(pong) << server.Output();
  EXPECT_EQ(pong->args, (std::vector<Arg>{Arg::Int32(42), Arg::String("from the server")}));

  ann.Send(zavo_bot::EncodeCallProcedure(qor::NameHash("getTime"), 7, std::vector<Arg>{}));
  const std::optional<Message> answer = ann.WaitFor(116);
  ASSERT_TRUE(answer) << server.Output();
  const auto* result = std::get_if<zavo_bot::ProcedureAnswer>(&answer->body);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->callId, 7);
  EXPECT_EQ(result->status, 2);
  EXPECT_EQ(result->value, Arg::String("10:00"));

  // A Promise's value answers when it settles; a throw rejects the call (status 0) and is reported.
  ann.Send(zavo_bot::EncodeCallProcedure(qor::NameHash("later"), 8, std::vector<Arg>{Arg::Int32(21)}));
  ann.Send(zavo_bot::EncodeCallProcedure(qor::NameHash("fails"), 9, std::vector<Arg>{}));
  std::map<std::int32_t, zavo_bot::ProcedureAnswer> answers;  // in either order: one waits for a Promise
  for (int i = 0; i < 2; ++i) {
    const std::optional<Message> m = ann.WaitFor(116);
    ASSERT_TRUE(m) << server.Output();
    const auto* a = std::get_if<zavo_bot::ProcedureAnswer>(&m->body);
    ASSERT_NE(a, nullptr);
    answers[a->callId] = *a;
  }
  EXPECT_EQ(answers[8].status, 2);
  EXPECT_EQ(answers[8].value, Arg::Int32(42));
  EXPECT_EQ(answers[9].status, 0);
  EXPECT_EQ(answers[9].value, std::nullopt);
  ASSERT_TRUE(server.WaitFor("Error: refused")) << server.Output();

  // Integers beyond 32 bits go out as Int64, other numbers as Float.
  ann.Send(zavo_bot::EncodeRemoteEvent(qor::NameHash("values"), std::vector<Arg>{}));
  const std::optional<zavo_bot::ClientEvent> values = NextEvent(ann, "values");
  ASSERT_TRUE(values) << server.Output();
  EXPECT_EQ(values->args, (std::vector<Arg>{Arg::Int64(2147483653), Arg::Int64(-2147483649), Arg::Int32(2147483647),
                                            Arg::Float(1.5f), Arg::Float(18446744073709551616.0f), Arg::Int64(5),
                                            Arg::Float(-0.0f)}));

  ann.Disconnect();
  ASSERT_TRUE(server.WaitFor("freeroam: Player #0 left (disconnect)\n")) << server.Output();
  server.Signal(SIGINT);
  EXPECT_EQ(server.Finish(), 0);
  EXPECT_NE(server.Output().find("freeroam: Ann joined as Player #0\n"), std::string::npos) << server.Output();
}

}  // namespace
