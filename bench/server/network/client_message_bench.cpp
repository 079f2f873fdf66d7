// Remote events of ten arguments from a joined player: the packet through the
// handler table, the argument reader and the plug-in manager into a plug-in's
// handler, per second. Anchor, in the same run: writing the same ten values
// with the argument writer, the server's cheapest pass over that wire form.

#include <benchmark/benchmark.h>

#include <vector>

#include "raknet/BitStream.h"
#include "raknet/GameMessage.h"
#include "server/PluginManager.h"
#include "server/network/MessageHandlers.h"
#include "server/network/SendQueues.h"
#include "server/world/ArgumentWriter.h"
#include "server/world/EntityCreation.h"
#include "server/world/GameState.h"
#include "server/world/Player.h"
#include "tests/server/network/CountingSink.h"

namespace {

constexpr std::uint16_t kSender = 3;

class Plugin final : public zavo::IEventHandler, public zavo::IPlayerHandler {
 public:
  zavo::IPlayerHandler* GetPlayerHandler() override { return this; }
  void OnPlayerRemoteEvent(zavo::IPlayer*, std::uint64_t, const zavo::args_t& args) override {
    benchmark::DoNotOptimize(received += args.count);
  }
  std::uint64_t received = 0;
};

// Ten values of the kinds scripts send most: numbers, texts, a flag, a vector.
std::vector<zavo::arg_t> TenValues() {
  std::vector<zavo::arg_t> values(10);
  values[0].SetInt32(42);
  values[1].SetFloat(1.5f);
  values[2].SetString("weapon_pistol");
  values[3].SetBool(true);
  values[4].SetVector(100.0f, -200.0f, 30.0f);
  values[5].SetInt32(-7);
  values[6].SetString("a longer text a script might send along");
  values[7].SetFloat(0.25f);
  values[8].SetInt64(1LL << 40);
  values[9].SetNull();
  return values;
}

// The process set-up a running server has: the game state, the send path, one
// joined player and a plug-in.
struct Server {
  Server() : sink(64) {
    qor::InitializeGameState(qor::WorldState::GetInstance());
    server::SendPathSettings settings;
    server::ReserveSendPath(settings, &sink);
    qor::CreateEntity<qor::Player>(kSender, std::string("bench"), std::string("club"), std::string("serial"),
                                   std::uint64_t{1}, std::string_view("127.0.0.1"), std::uint16_t{0}, false,
                                   std::uint8_t{0});
    qor::PluginManager::GetInstance()->AddEventHandler(&plugin);
  }
  nettest::CountingSink sink;
  Plugin plugin;
};

Server& GetServer() {
  static Server server;
  return server;
}

std::vector<unsigned char> RemoteEventPacket() {
  RakNet::BitStream out;
  out.Write(qor::ID_GAME_MESSAGE);
  out.Write(static_cast<std::uint16_t>(qor::ClientMessageId::RemoteEvent));
  out.Write(std::uint64_t{0x1234567890ABCDEFull});
  const std::vector<zavo::arg_t> values = TenValues();
  qor::WriteArguments(out, values.data(), static_cast<int>(values.size()));
  return std::vector<unsigned char>(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed());
}

void BM_RemoteEventTenArguments(benchmark::State& state) {
  Server& server = GetServer();
  std::vector<unsigned char> bytes = RemoteEventPacket();
  RakNet::Packet packet{};
  packet.data = bytes.data();
  packet.length = static_cast<unsigned>(bytes.size());
  packet.guid.systemIndex = kSender;
  server::MessageHandlerTable& table = server::GetMessageHandlers();
  int sinceFlush = 0;
  for (auto _ : state) {
    server::DispatchGameMessage(table, packet);
    // A main-loop iteration ends with a flush, which lets the ring come round.
    if (++sinceFlush == 64) {
      state.PauseTiming();
      server::FlushOutgoing();
      sinceFlush = 0;
      state.ResumeTiming();
    }
  }
  if (server.plugin.received != state.iterations() * 10) state.SkipWithError("events lost arguments");
  server.plugin.received = 0;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RemoteEventTenArguments);

void BM_Anchor_WriteTenArguments(benchmark::State& state) {
  const std::vector<zavo::arg_t> values = TenValues();
  RakNet::BitStream out;
  for (auto _ : state) {
    out.Reset();
    qor::WriteArguments(out, values.data(), static_cast<int>(values.size()));
    benchmark::DoNotOptimize(out.GetData());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Anchor_WriteTenArguments);

}  // namespace
