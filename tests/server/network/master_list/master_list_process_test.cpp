// The announcer as an owner meets it: the real server process announcing to
// our fake master list on 127.0.0.1:27120 (the environment points it there),
// with players joining while the master list comes and goes. Every test here
// binds the service port, so they share one CTest resource lock.

#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "server/FreePort.h"
#include "server/JoinedBot.h"
#include "server/ScopedEnv.h"
#include "server/ScratchDir.h"
#include "server/network/MasterServer.h"
#include "server/network/master_list/FakeMasterList.h"
#include "server/plugins/ServerProcess.h"
#include "tools/bot/Bot.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr char kServer[] = ZAVO_SERVER_EXE;
// These lines are searched for in the server's raw output, so colour codes and line ends are part
// of the match. The lost-connection line spells "Masterlist" with a small l, and the search is
// case-sensitive.
constexpr char kReady[] = "The server is ready to accept connections.\n";
constexpr char kAnnouncing[] = "\033[33m[INFO] \033[0mMasterList: Announcing into master server...\n";
constexpr char kConnected[] = "\033[32m[DONE] \033[0mMasterList: Connected to master list.\n";
constexpr char kLost[] = "\033[31m[ERROR] \033[0mMasterlist: connection lost...\n";

// Appends a u16 length, low byte first, then the bytes without a terminator: "race" becomes 4, 0,
// 'r', 'a', 'c', 'e'.
void Text(Bytes& out, const std::string& text) {
  out.push_back(static_cast<std::uint8_t>(text.size()));
  out.push_back(static_cast<std::uint8_t>(text.size() >> 8));
  out.insert(out.end(), text.begin(), text.end());
}

class MasterListProcess : public ::testing::Test {
 protected:
  zavo_test::ScratchDir dir;
  const std::uint16_t port = zavo_test::FreeGamePort();

  // `extra` is pasted in behind the port inside the JSON object, so it has to start with a comma.
  // Returning only after the ready line lets a test join bots at once.
  std::unique_ptr<zavo_test::ServerProcess> Start(const std::string& extra) {
    dir.Write("conf.json", "{\"enable-nodejs\": false, \"maxplayers\": 50, \"port\": " + std::to_string(port) +
                               extra + "}");
    auto server = std::make_unique<zavo_test::ServerProcess>(kServer, dir.Path());
    EXPECT_TRUE(server->WaitFor(kReady)) << server->Output();
    return server;
  }
  // Exit code 0 after SIGTERM shows that the server still shuts down in order, whatever state its
  // announcer is in.
  static void Stop(zavo_test::ServerProcess& server) {
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Finish(), 0) << server.Output();
  }
  // Looks at the newest record only, so an earlier heartbeat with the same count does not satisfy
  // a later wait.
  static bool HeartbeatWith(const std::vector<zavo_test::FakeMasterList::Record>& records, std::uint16_t count) {
    return !records.empty() && records.back().bytes ==
                                   Bytes{0xC9, static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8)};
  }
};

TEST_F(MasterListProcess, AnnouncesHeartbeatsAndComesBackAfterADrop) {
  // Set before the server is started, because a child process takes its environment at launch.
  zavo_test::ScopedEnv host("ZAVO_MASTERLIST_HOST", "127.0.0.1");
  zavo_test::FakeMasterList master(qor::kMasterListPort);
  auto server = Start(R"(, "announce": true, "name": " Test  server ", "gamemode": "race", "url": "zavo.test")");
  ASSERT_TRUE(server->WaitFor(kConnected)) << server->Output();
  // A missing announcing line makes find return npos, the largest value, so this comparison fails
  // for absence as well as for wrong order.
  EXPECT_LT(server->Output().find(kAnnouncing), server->Output().find(kConnected));

  // Heartbeats follow the players: none, then one who joined.
  ASSERT_TRUE(master.WaitUntil([](const auto& records) { return HeartbeatWith(records, 0); }));
  zavo_bot::Bot ann;
  ASSERT_TRUE(zavo_test::JoinAs(ann, port, "Ann"));
  ASSERT_TRUE(master.WaitUntil([](const auto& records) { return HeartbeatWith(records, 1); }));

  const auto records = master.Records();
  // The port and the 50 of maxplayers are u16, low byte first. The flags byte is 0x01, as no
  // optional field is configured.
  Bytes head = {0xCC, 2, 0, 0, 0, 0x01, static_cast<std::uint8_t>(port), static_cast<std::uint8_t>(port >> 8), 50, 0};
  // The configured name is " Test  server ": the outer spaces go, the two inner ones stay.
  Text(head, "Test  server");
  Text(head, "race");
  // The configuration sets no language, so this is the server's default.
  Text(head, "en");
  Text(head, "zavo.test");
  const Bytes& record = records.front().bytes;
  // The size is asserted first, since the slice below would otherwise run past a short record. The
  // download size is not compared with a fixed value.
  ASSERT_EQ(record.size(), head.size() + 8);  // then the u64 download size, nothing else
  EXPECT_EQ(Bytes(record.begin(), record.begin() + static_cast<long>(head.size())), head);

  // The master list drops the server; the game goes on and the announcer comes back.
  master.DropConnections();
  ASSERT_TRUE(server->WaitFor(kLost)) << server->Output();
  zavo_bot::Bot bob;
  // A join after the loss shows that the game does not depend on the master list.
  ASSERT_TRUE(zavo_test::JoinAs(bob, port, "Bob"));
  ASSERT_TRUE(master.WaitForCount(0xCC, 2));
  std::vector<Bytes> announcements;
  for (const auto& r : master.Records())
    if (r.bytes[0] == 0xCC) announcements.push_back(r.bytes);
  // The second announcement must equal the first byte for byte, although another player has joined
  // since: the record carries no player count.
  EXPECT_EQ(announcements, (std::vector<Bytes>{record, record}));
  Stop(*server);
}

TEST_F(MasterListProcess, ANameOfSpacesIsNotListed) {
  zavo_test::ScopedEnv host("ZAVO_MASTERLIST_HOST", "127.0.0.1");
  zavo_test::FakeMasterList master(qor::kMasterListPort);
  auto server = Start(R"(, "announce": true, "name": "          ")");
  // Waits up to 30 seconds (3000 times 10 ms) for the announcer to hang up by itself. It does
  // connect once, but closes without sending a record or reporting a connection.
  for (int i = 0; i < 3000 && master.Closed() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(master.Accepted(), 1);
  EXPECT_EQ(master.Closed(), 1);
  EXPECT_TRUE(master.Records().empty());
  EXPECT_EQ(server->Output().find(kConnected), std::string::npos);
  Stop(*server);
}

TEST_F(MasterListProcess, AnUnresolvableHostEndsOnlyTheAnnouncer) {
  // The .invalid domain is reserved and never resolves, so this needs no fake master list and does
  // not depend on the network.
  zavo_test::ScopedEnv host("ZAVO_MASTERLIST_HOST", "master.invalid");
  auto server = Start(R"(, "announce": true)");
  ASSERT_TRUE(server->WaitFor("\033[31m[ERROR] \033[0mMasterList: Unable to establish connection (unable to resolve "
                              "masterlist domain name).\n"))
      << server->Output();
  zavo_bot::Bot ann;
  // The bot joins after the error was printed, so the server has outlived its announcer.
  ASSERT_TRUE(zavo_test::JoinAs(ann, port, "Ann"));
  Stop(*server);
}

TEST_F(MasterListProcess, AnnounceOffStartsNothing) {
  zavo_test::ScopedEnv host("ZAVO_MASTERLIST_HOST", "127.0.0.1");
  // The fake listens although nothing should come: an announcer started by mistake would be
  // counted in Accepted().
  zavo_test::FakeMasterList master(qor::kMasterListPort);
  auto server = Start(R"(, "announce": false)");
  zavo_bot::Bot ann;
  ASSERT_TRUE(zavo_test::JoinAs(ann, port, "Ann"));
  // Stopped before the output is searched, so that shutdown messages are covered too.
  Stop(*server);
  EXPECT_EQ(server->Output().find("MasterList"), std::string::npos) << server->Output();
  EXPECT_EQ(master.Accepted(), 0);
}

}  // namespace
