// The load mode of the protocol test client against the real server
// process: a few bots from one process join fully and walk; those that stand
// near each other receive each other's movement, those far apart none; at
// the end they leave as players who quit, so the server frees their slots at
// once instead of waiting for their connections to time out.
// (The full runs of hundreds of bots, with their timings, live in bench/load.)

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "server/FreePort.h"
#include "server/ScratchDir.h"
#include "server/plugins/ServerProcess.h"
#include "tools/bot/Load.h"

namespace {

constexpr char kServer[] = ZAVO_SERVER_EXE;
constexpr char kReady[] = "The server is ready to accept connections.\n";

struct LoadCase {
  const char* name;
  bool crowd;
  float side;
  bool relaysExpected;
};

class BotLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(BotLoad, EveryBotJoinsAndRelaysFollowDistance) {
  const LoadCase& c = GetParam();
  zavo_test::ScratchDir dir;
  const std::uint16_t port = zavo_test::FreeGamePort();
  // One download connection per address: the bots fetch their blobs at
  // once, each from its own address as every player's client does.
  dir.Write("conf.json", "{\"enable-nodejs\": false, \"maxplayers\": 40, \"stream-rate\": 100, "
                         "\"http-connections-per-address\": 1, \"port\": " +
                             std::to_string(port) + "}");
  // The recorder plug-in prints each player's quit with its exit type.
  std::filesystem::create_directories(dir.Path() / "plugins");
  std::filesystem::copy_file(FIXTURE_RECORDER, dir.Path() / "plugins" / "recorder.so");
  zavo_test::ServerProcess server(kServer, dir.Path());
  ASSERT_TRUE(server.WaitFor(kReady)) << server.Output();

  zavo_bot::LoadPlan plan;
  plan.port = port;
  plan.bots = 20;
  plan.threads = 2;
  plan.crowd = c.crowd;
  plan.side = c.side;
  plan.duration = std::chrono::seconds(3);
  // The last bots to join stand at the origin together until a stream pass
  // sees their own positions; the relays among them until then are expected
  // and not counted.
  plan.settle = std::chrono::seconds(1);
  plan.joinTimeout = std::chrono::seconds(60);
  const zavo_bot::LoadReport report = zavo_bot::RunLoad(plan);

  std::string failures;
  for (const std::string& failure : report.failures) failures += failure + "\n";
  EXPECT_EQ(report.joined, plan.bots) << failures << server.Output();
  EXPECT_EQ(failures, "");
  EXPECT_GT(report.syncSent, 0u);
  if (c.relaysExpected) {
    EXPECT_EQ(report.botsWithRelays, plan.bots) << "relays " << report.relaysReceived;
  } else {
    EXPECT_EQ(report.relaysReceived, 0u);
  }

  // Each bot quit and disconnected: exit type 0, never 1 (a connection that
  // timed out).
  auto quits = [&](const char* type) {
    const std::string& out = server.Output();
    const std::regex line(std::string("recorder\\.so: playerQuit \\S+ ") + type + " ");
    return static_cast<unsigned>(std::distance(std::sregex_iterator(out.begin(), out.end(), line), {}));
  };
  EXPECT_TRUE(server.WaitUntil([&] { return quits("0") + quits("1") == plan.bots; })) << server.Output();
  EXPECT_EQ(quits("0"), plan.bots) << server.Output();

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Finish(), 0) << server.Output();
}

INSTANTIATE_TEST_SUITE_P(Layouts, BotLoad,
                         ::testing::Values(LoadCase{"Crowd", true, 0, true},
                                           LoadCase{"FarApart", false, 1000000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
