// Players see each other move: the real server process with the recorder
// plug-in and protocol test clients on 127.0.0.1 that report walking,
// driving, talking and the tick sync, and receive what the server relays to
// them; players out of range or in another dimension receive none of it.

#include <signal.h>

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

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

class SyncProcess : public ::testing::Test {
 protected:
  zavo_test::ScratchDir dir;
  std::uint16_t port = zavo_test::FreeGamePort();
  std::unique_ptr<zavo_test::ServerProcess> server;

  void Start(const std::string& extra = "") {
    dir.Write("conf.json", "{\"enable-nodejs\": false, \"stream-rate\": 50, \"fixture-create-vehicle\": 1, \"port\": " +
                               std::to_string(port) + extra + "}");
    fs::create_directories(dir.Path() / "plugins");
    fs::copy_file(FIXTURE_RECORDER, dir.Path() / "plugins" / "recorder.so", fs::copy_options::overwrite_existing);
    server = std::make_unique<zavo_test::ServerProcess>(kServer, dir.Path());
    ASSERT_TRUE(server->WaitFor(kReady)) << server->Output();
  }
  void TearDown() override {
    if (!server) return;
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Finish(), 0) << server->Output();
  }
  // The recorder's line matching `pattern` (after "recorder.so: "), its
  // first group.
  std::string WaitForLine(const std::string& pattern) {
    return server->WaitForMatch("recorder\\.so: " + pattern + "\n");
  }

  // Connects and joins; `beforeReady` runs before the bot reports that it
  // has loaded the world. Returns the bot's player id.
  std::uint16_t JoinBot(Bot& bot, const std::string& name, const std::function<void()>& beforeReady = nullptr) {
    return zavo_test::JoinAndEnterWorld(bot, *server, port, name, beforeReady);
  }

  // `walker` reports walking to `at` until `watcher` receives the relay of
  // that very report; false when it never comes.
  static bool SeesWalk(Bot& walker, std::uint16_t walkerId, Bot& watcher, const Vec3& at, std::uint16_t heading,
                       bool* batched = nullptr) {
    const Bytes report = EncodePlayerSync({.position = at, .heading = heading});
    for (int attempt = 0; attempt < 200; ++attempt) {
      walker.SendSync(report);
      while (std::optional<Event> e = watcher.WaitForPacket(sync::kPlayer, Millis(50))) {
        const std::optional<Relay> relay = DecodeRelay(e->raw);
        if (!relay || relay->sender != walkerId) continue;
        const std::optional<OnFootView> view = ReadOnFoot(relay->payload);
        if (!view || view->position != at || view->heading != heading) continue;
        EXPECT_EQ(relay->payload, Bytes(report.begin() + 1, report.end()));
        if (batched) *batched = e->batched;
        return true;
      }
    }
    return false;
  }

  // No relayed sync packet among what the bot received so far.
  static void ExpectNoRelays(Bot& bot, const char* who) {
    for (const Event& e : bot.Drain()) {
      if (e.kind != Event::kTransport || e.raw.empty()) continue;
      EXPECT_FALSE(DecodeRelay(e.raw).has_value()) << who << " received a relay with first byte " << int(e.raw[0]);
    }
  }
};

TEST_F(SyncProcess, BotsInRangeSeeEachOtherWalkAndNobodyElseDoes) {
  Start();
  Bot ann, bob, cat, dan;
  const std::uint16_t annId = JoinBot(ann, "Ann");
  const std::uint16_t bobId = JoinBot(bob, "Bob");
  // Cat goes to another dimension, Dan far away, both before they are ready.
  const std::uint16_t catId = JoinBot(cat, "Cat", [&] {
    cat.Send(EncodeRemoteEvent(NameHash("fixture-dimension"), std::vector<Arg>{Arg::Int32(7)}));
    EXPECT_NE(WaitForLine("dimension \\S+ 7"), "") << server->Output();
  });
  const std::uint16_t danId = JoinBot(dan, "Dan", [&] {
    dan.Send(EncodePlayerSync({.position = Vec3{4000, 4000, 0}}));
  });
  ASSERT_NE(catId, danId);

  ASSERT_TRUE(SeesWalk(ann, annId, bob, Vec3{10, 20, 1}, PackHeading(90))) << server->Output();
  ASSERT_TRUE(SeesWalk(bob, bobId, ann, Vec3{12, 21, 1}, PackHeading(-45))) << server->Output();
  ASSERT_TRUE(SeesWalk(ann, annId, bob, Vec3{15, 25, 1}, PackHeading(180))) << server->Output();
  // Cat and Dan report too; nobody is near them.
  cat.SendSync(EncodePlayerSync({.position = Vec3{11, 20, 1}}));
  dan.SendSync(EncodePlayerSync({.position = Vec3{4001, 4000, 0}}));
  ASSERT_TRUE(SeesWalk(bob, bobId, ann, Vec3{16, 25, 1}, PackHeading(0))) << server->Output();
  ExpectNoRelays(cat, "Cat");
  ExpectNoRelays(dan, "Dan");
  for (const Event& e : ann.Drain()) {
    if (auto relay = DecodeRelay(e.raw)) {
      EXPECT_EQ(relay->sender, bobId);
    }
  }
}

TEST_F(SyncProcess, TickDrivingVoiceAndDataRelayReachTheirPlayers) {
  Start();
  Bot ann, bob;
  const std::string vehicle = WaitForLine("vehicle (\\d+)");
  ASSERT_NE(vehicle, "") << server->Output();
  const auto vehicleId = static_cast<std::uint16_t>(std::stoi(vehicle));
  const std::uint16_t annId = JoinBot(ann, "Ann");
  const std::uint16_t bobId = JoinBot(bob, "Bob");
  ASSERT_TRUE(SeesWalk(ann, annId, bob, Vec3{1, 2, 3}, 0)) << server->Output();

  // The tick sync: answered once, 9 bytes, the client's value repeated.
  ann.SendSync(EncodeTickSync(0xA1B2C3D4));
  std::optional<Event> answer = ann.WaitForPacket(sync::kTick);
  ASSERT_TRUE(answer) << server->Output();
  ASSERT_EQ(answer->raw.size(), 9u);
  EXPECT_EQ(DecodeTickAnswer(answer->raw)->clientValue, 0xA1B2C3D4u);
  EXPECT_FALSE(ann.WaitForPacket(sync::kTick, Millis(300)));

  // Driving: the first report enters the vehicle, the relays carry the ping.
  const Bytes drive = EncodeDriverSync(
      {.vehicle = vehicleId, .report = {.movement = std::pair{Vec3{2, 2, 3}, Vec3{1, 0, 0}}}});
  std::optional<Relay> driven;
  for (int attempt = 0; attempt < 100 && !driven; ++attempt) {
    ann.SendSync(drive);
    if (std::optional<Event> e = bob.WaitForPacket(sync::kVehicle, Millis(50))) driven = DecodeRelay(e->raw);
  }
  ASSERT_TRUE(driven) << server->Output();
  EXPECT_EQ(driven->sender, annId);
  EXPECT_TRUE(driven->ping.has_value());
  EXPECT_EQ(driven->payload, Bytes(drive.begin() + 1, drive.end()));
  EXPECT_NE(WaitForLine("playerEnterVehicle \\S+ \\S+ 0"), "") << server->Output();

  // Voice to Bob once the plug-in made him a target.
  ann.Send(EncodeRemoteEvent(NameHash("fixture-voice"), std::vector<Arg>{Arg::Int32(bobId)}));
  ASSERT_NE(WaitForLine("voice \\S+ \\S+"), "") << server->Output();
  const Bytes voice = EncodeVoice({1, 2, 3, 4});
  ann.SendSync(voice, 1);
  std::optional<Event> heard = bob.WaitForPacket(sync::kVoice);
  ASSERT_TRUE(heard) << server->Output();
  EXPECT_EQ(heard->raw, (Bytes{152, static_cast<std::uint8_t>(annId), static_cast<std::uint8_t>(annId >> 8), 1, 2, 3, 4}));

  // Data to every player streaming Ann: Bob, with Ann's id in place of the
  // target.
  const Bytes data = EncodeDataRelay(0xFFFF, {5, 6}, {7, 8, 9});
  ann.Send(data);
  std::optional<Event> relayed = bob.WaitForPacket(sync::kDataRelay);
  ASSERT_TRUE(relayed) << server->Output();
  Bytes expected = data;
  expected[1] = static_cast<std::uint8_t>(annId);
  expected[2] = static_cast<std::uint8_t>(annId >> 8);
  EXPECT_EQ(relayed->raw, expected);
}

TEST_F(SyncProcess, WithSyncCompressionRelaysArriveInsideBatches) {
  Start(", \"enable-sync-compression\": true");
  Bot ann, bob;
  const std::uint16_t annId = JoinBot(ann, "Ann");
  JoinBot(bob, "Bob");
  bool batched = false;
  // The first reports go through the main thread (nothing accepted yet);
  // once accepted, the sync thread packs them into Bob's batches.
  for (int i = 0; i < 20 && !batched; ++i)
    ASSERT_TRUE(SeesWalk(ann, annId, bob, Vec3{static_cast<float>(i), 0, 0}, 100, &batched)) << server->Output();
  EXPECT_TRUE(batched);
}

}  // namespace
