// The receive path with a real transport on loopback: packets reach the
// handlers in arrival order in both modes, connection slots open only with
// Start, disconnects tell the others and release what the player held, the
// address query answers only joined players, and a graceful shutdown tells
// the clients.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NetworkTestSupport.h"
#include "raknet/MessageIdentifiers.h"
#include "server/PluginManager.h"
#include "server/resources/ResourceTransfer.h"
#include "server/world/EntityCreation.h"
#include "server/world/EntityRegistry.h"
#include "server/world/Player.h"
#include "zavo/IEventHandler.h"

namespace {

using nettest::LoopbackServer;
using zavo_test::GameClient;

struct Seen {
  int value;
  int preHandled;
};
std::vector<Seen> g_seen;

void RecordProbe(RakNet::Packet& packet) {
  g_seen.push_back({packet.length > 1 ? packet.data[1] : -1, packet.preHandled});
}

// 100 numbered probes from one client reach the handler in order, each once.
void ExpectArrivalOrder(bool threaded) {
  g_seen.clear();
  LoopbackServer server("", [&](server::NetworkSettings& s) { s.threadedSync = threaded; });
  server.Start();
  qor::SetPacketHandler(200, &RecordProbe);
  GameClient client;
  ASSERT_EQ(client.Connect(server.Port()), ID_CONNECTION_REQUEST_ACCEPTED);
  for (int i = 0; i < 100; ++i) client.Send({200, static_cast<std::uint8_t>(i)});
  ASSERT_TRUE(server.Pump([] { return g_seen.size() >= 100; }));
  ASSERT_EQ(g_seen.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(g_seen[i].value, i);
    EXPECT_EQ(g_seen[i].preHandled, 0);  // nothing the sync thread acts on
  }
}

class ArrivalOrder : public ::testing::TestWithParam<bool> {};

TEST_P(ArrivalOrder, EveryPacketReachesItsHandlerOnceInOrder) { ExpectArrivalOrder(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Modes, ArrivalOrder, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Threaded" : "Direct"; });

// A network shut down earlier in the process (a restart, the test before in
// one run) leaves nothing that keeps the next one from starting its own sync
// thread and receiving.
TEST(ArrivalOrderAfterRestart, TheNextNetworkStartsItsOwnSyncThread) {
  {
    LoopbackServer first;
    first.Start();
  }
  ExpectArrivalOrder(true);
}

TEST(EarlyStart, SocketsBoundAtConstructionRefuseUntilStart) {
  LoopbackServer server(", \"enable-early-network-init\": true");
  EXPECT_TRUE(server.Network().GetPeer().IsActive());
  {
    GameClient early;
    EXPECT_EQ(early.Connect(server.Port()), ID_NO_FREE_INCOMING_CONNECTIONS);
  }
  server.Start();
  GameClient later;
  EXPECT_EQ(later.Connect(server.Port()), ID_CONNECTION_REQUEST_ACCEPTED);
}

class QuitRecorder final : public zavo::IEventHandler, public zavo::IPlayerHandler {
 public:
  zavo::IPlayerHandler* GetPlayerHandler() override { return this; }
  void OnPlayerQuit(zavo::IPlayer* player, std::uint8_t exitType, const char* reason) override {
    quits.push_back(std::to_string(player->GetId()) + " " + std::to_string(exitType) + " " +
                    (reason != nullptr ? reason : "-"));
  }
  std::vector<std::string> quits;

  // The plug-in manager keeps its handlers to the end of the process: one
  // recorder for every test of the run.
  static QuitRecorder& Get() {
    static QuitRecorder* recorder = [] {
      auto* r = new QuitRecorder();
      qor::PluginManager::GetInstance()->AddEventHandler(r);
      return r;
    }();
    return *recorder;
  }
};

qor::Player* Join(std::uint16_t slot, const char* ip) {
  return qor::CreateEntity<qor::Player>(slot, "P" + std::to_string(slot), "club", "serial", std::uint64_t{1}, ip,
                                        std::uint16_t{0}, false, std::uint8_t{0});
}

// The next game message a client receives.
std::vector<std::uint8_t> NextGameMessage(LoopbackServer& server, GameClient& client) {
  std::vector<std::uint8_t> bytes;
  server.Pump([&] {
    while (RakNet::Packet* p = client.Peer().Receive()) {
      const bool game = p->data[0] == 0xD2;
      if (game) bytes.assign(p->data, p->data + p->length);
      client.Peer().DeallocatePacket(p);
      if (game) return true;
    }
    return false;
  });
  return bytes;
}

TEST(Disconnect, JoinedPlayersAreAnnouncedAndReleasedOthersOnlyLogged) {
  LoopbackServer server;
  server.Start();
  QuitRecorder& recorder = QuitRecorder::Get();
  recorder.quits.clear();

  GameClient leaver("127.0.0.2"), watcher("127.0.0.3"), stranger("127.0.0.4"), kicked("127.0.0.5");
  for (GameClient* c : {&leaver, &watcher, &stranger, &kicked})
    ASSERT_EQ(c->Connect(server.Port()), ID_CONNECTION_REQUEST_ACCEPTED);
  const std::uint16_t leaverSlot = server.SlotOf(leaver, "127.0.0.2");
  const std::uint16_t kickedSlot = server.SlotOf(kicked, "127.0.0.5");
  Join(leaverSlot, "127.0.0.2");
  Join(server.SlotOf(watcher, "127.0.0.3"), "127.0.0.3");
  qor::Player* kickedPlayer = Join(kickedSlot, "127.0.0.5");
  auto* transfer = server::ResourceTransfer::GetInstance();
  transfer->AllowRequester("127.0.0.4");

  zavo_test::CaptureStdout console;
  // Never joined: the line and the download permission, nothing else.
  const std::uint16_t strangerPort = stranger.Port();
  stranger.Disconnect();
  const std::string strangerLine = "[N] 127.0.0.4:" + std::to_string(strangerPort) + " has been disconnected.\n";
  ASSERT_TRUE(server.Pump([&] { return console.Text().find(strangerLine) != std::string::npos; })) << console.Text();
  EXPECT_FALSE(transfer->IsRequesterAllowed("127.0.0.4"));
  EXPECT_TRUE(recorder.quits.empty());

  leaver.Disconnect();
  const std::vector<std::uint8_t> left = NextGameMessage(server, watcher);
  EXPECT_EQ(left, (std::vector<std::uint8_t>{0xD2, 1, 0, static_cast<std::uint8_t>(leaverSlot),
                                             static_cast<std::uint8_t>(leaverSlot >> 8)}));
  EXPECT_FALSE(qor::EntityRegistry<qor::Player>::Get().Contains(leaverSlot));

  // Closed by the server without a notice: the transport reports a lost
  // connection, the kick turns it into exit type 2 with the reason.
  kickedPlayer->KickSilent("flooding");
  ASSERT_TRUE(server.Pump([&] { return recorder.quits.size() >= 2; })) << ::testing::PrintToString(recorder.quits);
  EXPECT_EQ(recorder.quits, (std::vector<std::string>{std::to_string(leaverSlot) + " 0 -",
                                                      std::to_string(kickedSlot) + " 2 flooding"}));
  EXPECT_FALSE(qor::EntityRegistry<qor::Player>::Get().Contains(kickedSlot));
}

TEST(AddressQuery, AnsweredOnlyForJoinedPlayersWhenSharingIsOn) {
  LoopbackServer server(", \"enable-p2p\": true");
  server.Start();
  GameClient asker("127.0.0.2"), target("127.0.0.3"), stranger("127.0.0.4");
  for (GameClient* c : {&asker, &target, &stranger}) ASSERT_EQ(c->Connect(server.Port()), ID_CONNECTION_REQUEST_ACCEPTED);
  const std::uint16_t targetSlot = server.SlotOf(target, "127.0.0.3");
  Join(server.SlotOf(asker, "127.0.0.2"), "127.0.0.2");
  Join(targetSlot, "127.0.0.3");
  const auto lo = static_cast<char>(targetSlot & 0xFF);
  const auto hi = static_cast<char>(targetSlot >> 8);
  auto ask = [&](GameClient& from, std::string payload) {
    from.Peer().AdvertiseSystem("127.0.0.1", server.Port(), payload.data(), static_cast<int>(payload.size()));
  };
  // Refused: another kind, no index, a short query, an asker who never joined.
  ask(asker, std::string{static_cast<char>(140), lo, hi});
  ask(asker, std::string{static_cast<char>(139), static_cast<char>(0xFF), static_cast<char>(0xFF)});
  ask(asker, std::string{static_cast<char>(139), lo});
  ask(stranger, std::string{static_cast<char>(139), lo, hi});
  ask(asker, std::string{static_cast<char>(139), lo, hi});

  // The query is a bare datagram: asked again now and then, in case one is lost.
  std::vector<std::uint8_t> reply;
  int pumps = 0;
  ASSERT_TRUE(server.Pump([&] {
    if (++pumps % 500 == 0) ask(asker, std::string{static_cast<char>(139), lo, hi});
    while (RakNet::Packet* p = target.Peer().Receive()) {
      const bool match = p->data[0] == 139;
      if (match && reply.empty()) reply.assign(p->data, p->data + p->length);
      target.Peer().DeallocatePacket(p);
    }
    return !reply.empty();
  }));
  const std::string ip = "127.0.0.2";
  std::vector<std::uint8_t> expected{139, static_cast<std::uint8_t>(ip.size()), 0};
  expected.insert(expected.end(), ip.begin(), ip.end());
  expected.push_back(static_cast<std::uint8_t>(asker.Port()));
  expected.push_back(static_cast<std::uint8_t>(asker.Port() >> 8));
  EXPECT_EQ(reply, expected);
}

TEST(Shutdown, GracefulShutdownTellsTheClients) {
  LoopbackServer server(", \"kick-players-on-shutdown\": true");
  server.Start();
  GameClient client;
  ASSERT_EQ(client.Connect(server.Port()), ID_CONNECTION_REQUEST_ACCEPTED);
  server.Network().Shutdown();
  EXPECT_FALSE(server.Network().GetPeer().IsActive());
  EXPECT_TRUE(client.WaitForPacket(ID_DISCONNECTION_NOTIFICATION));
}

}  // namespace
