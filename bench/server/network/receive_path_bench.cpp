// Received packets through the main thread's receive path, per second: the
// transport's ReceiveAll, then either the network sync thread's pass
// (pre-handling checks, hand-over list, slot cycle, broadcast flush) and the
// main thread's exchange (threaded mode), or straight on (direct mode, the
// anchor), then ReceivedBatches and HandlePacket with the real client message
// table. Each iteration is one batch of 256 packets from 32 joined players,
// three on-foot sync packets to one chat message, queued in a started peer
// the way its update thread queues them. Both modes run on the benchmark's
// thread, one pass after the other, so the ratio is the work per packet the
// threaded mode adds, not what running it on a second core saves.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "raknet/RakPeer.h"
#include "server/network/NetSyncThread.h"
#include "server/network/PacketDispatch.h"
#include "server/network/ReceivedBatches.h"
#include "server/network/SendQueues.h"
#include "server/network/SyncCache.h"
#include "server/network/SyncPacketIds.h"
#include "server/world/EntityCreation.h"
#include "server/world/GameState.h"
#include "server/world/Player.h"
#include "tests/server/network/CountingSink.h"
#include "tools/bot/Messages.h"

namespace {

constexpr int kPlayers = 32;
constexpr int kBatch = 256;

struct Server {
  Server() : sink(4096) {
    qor::InitializeGameState(qor::WorldState::GetInstance());
    qor::InitializeSyncSettings(false, true, 64);
    server::SendPathSettings settings;
    settings.maxPlayers = 64;
    server::ReserveSendPath(settings, &sink);
    RakNet::SocketDescriptor socket(0, "127.0.0.1");
    started = peer.Startup(64, &socket, 1) == RakNet::RAKNET_STARTED;
    for (int id = 0; id < kPlayers; ++id) {
      qor::CreateEntity<qor::Player>(static_cast<std::uint16_t>(id), "bench" + std::to_string(id),
                                     std::string("club"), std::string("serial"), std::uint64_t{1},
                                     std::string_view("127.0.0.1"), std::uint16_t{0}, false, std::uint8_t{0});
    }
    chat = zavo_bot::EncodeChat(u"a chat line of ordinary length");
    // Flags 0x0007: position, heading and the weapon the player holds.
    onFoot = {qor::ID_PLAYER_SYNC, 0x07, 0x00};
    onFoot.resize(3 + 12 + 4);
    onFoot.insert(onFoot.end(), {0x63, 0x92, 0x71, 0xA2, 30, 0});
  }

  // One batch as the transport's update thread leaves it for ReceiveAll.
  void Queue() {
    for (int i = 0; i < kBatch; ++i) {
      const std::vector<std::uint8_t>& bytes = i % 4 == 3 ? chat : onFoot;
      RakNet::Packet* packet = peer.AllocatePacket(static_cast<unsigned>(bytes.size()));
      std::copy(bytes.begin(), bytes.end(), packet->data);
      const auto slot = static_cast<std::uint16_t>(i % kPlayers);
      packet->systemAddress = RakNet::SystemAddress("127.0.0.1", static_cast<std::uint16_t>(40000 + slot));
      packet->systemAddress.systemIndex = slot;
      packet->guid.g = 1000 + slot;
      packet->guid.systemIndex = slot;
      peer.PushBackPacket(packet, false);
    }
  }

  void Dispatch() {
    received.Process([](RakNet::Packet& packet) { qor::HandlePacket(packet); },
                     [this](RakNet::Packet** packets, unsigned count) { peer.DeallocatePackets(packets, count); });
  }

  nettest::CountingSink sink;
  RakNet::RakPeer peer;
  bool started = false;
  std::vector<std::uint8_t> chat;
  std::vector<std::uint8_t> onFoot;
  qor::ReceivedBatches received;
  qor::PacketBatch scratch;
};

Server& TheServer() {
  static Server* server = new Server();
  return *server;
}

void BM_Anchor_DirectReceive(benchmark::State& state) {
  Server& s = TheServer();
  if (!s.started) return state.SkipWithError("the peer did not start");
  for (auto _ : state) {
    s.Queue();
    s.peer.ReceiveAll(s.scratch);
    for (RakNet::Packet* packet : s.scratch) packet->preHandled = 0;
    s.received.List().push_back(std::move(s.scratch));
    s.scratch = qor::PacketBatch();
    s.Dispatch();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Anchor_DirectReceive);

void BM_ThreadedReceive(benchmark::State& state) {
  Server& s = TheServer();
  if (!s.started) return state.SkipWithError("the peer did not start");
  for (auto _ : state) {
    s.Queue();
    qor::RunSyncPass(s.peer, s.scratch);  // the sync thread's pass
    qor::GetPacketHandOver().Exchange(s.received.List());
    s.Dispatch();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ThreadedReceive);

}  // namespace
