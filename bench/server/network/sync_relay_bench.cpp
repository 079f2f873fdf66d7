// Sync packets through the receive path into a counting transport: 100, 500
// and 1000 players, each streaming 20 of the others (dividers as a spread-out
// crowd has them: most near, some far), each sending one packet per
// iteration: on foot (138) for half of them, driver (144) for a quarter,
// passenger (142) for the rest. Reported per second: sync packets in and
// relayed messages out (a batch packet counts its entries), the fan-out, and
// the main loop's share of one iteration (receive, dispatch, flush).
//
// Direct mode (the anchor) handles and relays everything on the main thread.
// Threaded mode runs the network sync thread's pass first (it relays what the
// main thread has accepted, through the broadcast queue, or into the
// receivers' batches with sync compression on), then the main thread's
// exchange and dispatch. Both run on the benchmark's thread one after the
// other, so "main_loop_us" is what the main thread is left with.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bench/server/BenchGameState.h"
#include "raknet/RakPeer.h"
#include "server/network/NetSyncThread.h"
#include "server/network/PacketDispatch.h"
#include "server/network/ReceivedBatches.h"
#include "server/network/SendQueues.h"
#include "server/network/SyncCache.h"
#include "server/world/EntityCreation.h"
#include "server/world/EntityRegistry.h"
#include "server/world/Player.h"
#include "server/world/StreamTables.h"
#include "server/world/Vehicle.h"
#include "tests/server/network/CountingSink.h"
#include "tools/bot/SyncPackets.h"

namespace {

constexpr int kMaxPlayers = 1000;
constexpr int kStreamed = 20;
// Dividers of the 20 streamed players: a crowd within 90 units of the
// sender, some further out.
constexpr std::int32_t kDividers[kStreamed] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 15, 15, 20, 25};

using Clock = std::chrono::steady_clock;

class SyncWorld {
 public:
  static SyncWorld& Get() {
    static SyncWorld* world = new SyncWorld();
    return *world;
  }

  // Players 0 .. count-1 send, each streaming the next 20 of them.
  void UsePlayers(int count) {
    if (count == players_) return;
    players_ = count;
    qor::StreamTables& tables = *qor::GetStreamTables();
    for (int id = 0; id < kMaxPlayers; ++id) {
      qor::StreamRow& row = *tables.Row(static_cast<std::uint16_t>(id));
      row.players.clear();
      std::memset(row.streamed, 0, kMaxPlayers);
      if (id >= count) continue;
      for (int k = 0; k < kStreamed; ++k) {
        const auto other = static_cast<std::uint16_t>((id + 1 + k) % count);
        row.players.push_back(other);
        row.streamed[other] = 1;
        row.syncDivider[other] = kDividers[k];
      }
    }
    packets_.clear();
    for (int id = 0; id < count; ++id) packets_.push_back(PacketOf(id));
  }

  // One iteration; returns the main thread's share in microseconds.
  double Iterate(bool threaded) {
    Queue();
    if (threaded) qor::RunSyncPass(peer_, scratch_);
    const auto start = Clock::now();
    if (threaded) {
      qor::GetPacketHandOver().Exchange(received_.List());
    } else {
      peer_.ReceiveAll(scratch_);
      for (RakNet::Packet* packet : scratch_) packet->preHandled = 0;
      received_.List().push_back(std::move(scratch_));
      scratch_ = qor::PacketBatch();
    }
    received_.Process([](RakNet::Packet& packet) { qor::HandlePacket(packet); },
                      [this](RakNet::Packet** packets, unsigned count) { peer_.DeallocatePackets(packets, count); });
    server::FlushOutgoing();
    const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    server::GetFlushPool().WaitIdle();
    return micros;
  }

  // The sync batches still open go out (every slot, as four passes would).
  void FlushBatches() {
    for (int i = 0; i < 4; ++i) qor::FlushSyncSlots(kMaxPlayers);
    server::FlushBroadcast();
    server::GetFlushPool().WaitIdle();
  }

  long Messages() const { return sink_.Messages(); }
  bool Started() const { return started_; }
  int Players() const { return players_; }

 private:
  SyncWorld() : sink_(1 << 20) {
    config_ = zavo_bench::LoadGameState(kMaxPlayers);
    qor::InitializeSyncSettings(false, true, kMaxPlayers);
    server::SendPathSettings settings;
    settings.maxPlayers = kMaxPlayers;
    settings.threadedSync = true;
    settings.flushThreads = 4;
    if (!server::ReserveSendPath(settings, &sink_)) throw std::runtime_error("send path");
    RakNet::SocketDescriptor socket(0, "127.0.0.1");
    started_ = peer_.Startup(8, &socket, 1) == RakNet::RAKNET_STARTED;
    for (int id = 0; id < kMaxPlayers; ++id) {
      const std::string n = std::to_string(id);
      qor::Player* p = qor::CreateEntity<qor::Player>(static_cast<std::uint16_t>(id), "p" + n, "c" + n, "s" + n,
                                                      std::uint64_t(id), "127.0.0.1", std::uint16_t{0}, false,
                                                      std::uint8_t{0});
      // Drivers (ids 2 mod 4) sit in seat 0, passengers (3 mod 4) in seat 1
      // of the driver's vehicle.
      if (id % 4 == 2) {
        vehicles_.push_back(qor::CreateEntity<qor::Vehicle>(0xB779A091u, zavo::_vector3<float>{}, zavo::_vector3<float>{},
                                                            std::string("BENCH"), std::uint8_t{255}, std::uint8_t{0},
                                                            std::uint8_t{0}, std::uint8_t{0}, 0u, 0u, 0u));
        p->SetVehicleSeat(vehicles_.back(), 0, qor::Player::kSeated);
      } else if (id % 4 == 3) {
        p->SetVehicleSeat(vehicles_.back(), 1, qor::Player::kSeated);
      }
      if (id % 64 == 0) {
        server::FlushOutgoing();
        server::GetFlushPool().WaitIdle();
      }
    }
    server::FlushOutgoing();
    server::GetFlushPool().WaitIdle();
  }

  zavo_bot::Bytes PacketOf(int id) const {
    using namespace zavo_bot;
    const zavo_bot::Vec3 at{static_cast<float>(id), 2.0f, 3.0f};
    if (id % 4 == 2) {
      return EncodeDriverSync({.vehicle = vehicles_[static_cast<std::size_t>(id / 4)]->GetId(),
                               .report = {.movement = std::pair{at, Vec3{1, 0, 0}},
                                          .rotation = std::pair{Vec3{0, 0, 1}, Vec3{}}}});
    }
    if (id % 4 == 3)
      return EncodePassengerSync({.vehicle = vehicles_[static_cast<std::size_t>(id / 4)]->GetId(), .seat = 1});
    return EncodePlayerSync({.position = at, .heading = 31416, .weapon = Weapon{0xA2719263, 0}});
  }

  void Queue() {
    for (int id = 0; id < players_; ++id) {
      const zavo_bot::Bytes& bytes = packets_[static_cast<std::size_t>(id)];
      RakNet::Packet* packet = peer_.AllocatePacket(static_cast<unsigned>(bytes.size()));
      std::copy(bytes.begin(), bytes.end(), packet->data);
      const auto slot = static_cast<std::uint16_t>(id);
      packet->systemAddress = RakNet::SystemAddress("127.0.0.1", static_cast<std::uint16_t>(20000 + slot));
      packet->systemAddress.systemIndex = slot;
      packet->guid.g = 1000 + slot;
      packet->guid.systemIndex = slot;
      peer_.PushBackPacket(packet, false);
    }
  }

  nettest::CountingSink sink_;
  std::unique_ptr<qor::ServerConfig> config_;
  RakNet::RakPeer peer_;
  bool started_ = false;
  int players_ = 0;
  std::vector<qor::Vehicle*> vehicles_;
  std::vector<zavo_bot::Bytes> packets_;
  qor::ReceivedBatches received_;
  qor::PacketBatch scratch_;
};

void Run(benchmark::State& state, bool threaded, bool compression) {
  SyncWorld& world = SyncWorld::Get();
  if (!world.Started()) return state.SkipWithError("the peer did not start");
  world.UsePlayers(static_cast<int>(state.range(0)));
  qor::SetSyncCompressionEnabled(compression);
  // One untimed round lets the main thread accept every sender's state, as
  // it has on a running server.
  world.Iterate(threaded);
  world.FlushBatches();
  const long before = world.Messages();
  double mainLoop = 0;
  for (auto _ : state) mainLoop += world.Iterate(threaded);
  world.FlushBatches();  // after the timed loop: batches still open count too
  const double packets = static_cast<double>(state.iterations()) * world.Players();
  const double messages = static_cast<double>(world.Messages() - before);
  state.counters["packets_in/s"] = benchmark::Counter(packets, benchmark::Counter::kIsRate);
  state.counters["relayed_out/s"] = benchmark::Counter(messages, benchmark::Counter::kIsRate);
  state.counters["fan_out"] = packets > 0 ? messages / packets : 0;
  state.counters["main_loop_us"] = state.iterations() > 0 ? mainLoop / static_cast<double>(state.iterations()) : 0;
}

void BM_Anchor_DirectRelay(benchmark::State& state) { Run(state, false, false); }
void BM_ThreadedRelay(benchmark::State& state) { Run(state, true, false); }
void BM_ThreadedRelayCompressed(benchmark::State& state) { Run(state, true, true); }

BENCHMARK(BM_Anchor_DirectRelay)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ThreadedRelay)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ThreadedRelayCompressed)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
