#pragma once
// An in-process server for the network tests: a configuration in a scratch
// folder, the game state, and the real network object on a free loopback
// port, with clients of the transport's own peer. The main loop is stood in
// for by Pump, which drains and flushes like one iteration.
//
// The network object is process-wide: each test builds its own server, one
// at a time. The players a test joined go with its server, so a test run
// after it in the same process finds their ids free.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "server/CaptureStdout.h"
#include "server/FreePort.h"
#include "server/ScratchDir.h"
#include "server/ServerConfig.h"
#include "server/network/Network.h"
#include "server/network/PacketDispatch.h"
#include "server/plugins/GameClient.h"
#include "server/plugins/ServerProcess.h"
#include "server/world/EntityRegistry.h"
#include "server/world/GameState.h"

namespace nettest {

class LoopbackServer {
 public:
  explicit LoopbackServer(const std::string& extraConfig = "",
                          const std::function<void(server::NetworkSettings&)>& adjust = nullptr) {
    dir_.Write("conf.json", "{\"maxplayers\": 8" + extraConfig + "}");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir_.Path());
    config_ = std::make_unique<qor::ServerConfig>("conf.json");
    {
      zavo_test::CaptureStdout quiet;
      qor::InitializeGameState(qor::WorldState::GetInstance());
      server::NetworkSettings settings = server::NetworkSettings::FromConfig(*config_);
      settings.port = zavo_test::FreeGamePort();
      settings.bind = "127.0.0.1";
      if (adjust) adjust(settings);
      network_ = std::make_unique<server::Network>(settings);
    }
    std::filesystem::current_path(previous);
  }

  ~LoopbackServer() {
    qor::KindRegistry& players = qor::KindRegistry::Of(qor::entity_t::Player);
    while (players.Count() > 0) players.Release(players.Live()[0]->GetId());
  }

  server::Network& Network() { return *network_; }
  std::uint16_t Port() const { return network_->GetSettings().port; }

  void Start() {
    zavo_test::CaptureStdout quiet;
    network_->Start();
  }

  // Main-loop iterations until done() holds (false after a generous bound).
  bool Pump(const std::function<bool()>& done) {
    for (int i = 0; i < 10000; ++i) {
      qor::ProcessIncomingPackets();
      network_->FlushOutgoing();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }

  // The slot the server gave a client, once the server counts him as
  // connected (as he is when his join message arrives).
  std::uint16_t SlotOf(zavo_test::GameClient& client, const char* ip) {
    RakNet::SystemAddress address;
    address.FromStringExplicitPort(ip, client.Port());
    RakNet::RakPeer& peer = network_->GetPeer();
    int slot = -1;
    Pump([&] {
      slot = peer.GetIndexFromSystemAddress(address);
      return slot >= 0 && peer.GetSystemAddressFromIndex(static_cast<unsigned>(slot)) == address;
    });
    return static_cast<std::uint16_t>(slot);
  }

 private:
  zavo_test::ScratchDir dir_;
  std::unique_ptr<qor::ServerConfig> config_;
  std::unique_ptr<server::Network> network_;
};

}  // namespace nettest
