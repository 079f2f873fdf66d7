#pragma once
// What the core's run function drives in the world and game-protocol layers:
// the game state at start, the network's start and end, the per-iteration
// steps of the main loop and the farewell message at shutdown. The run
// function reaches these layers only through this interface, so the loop and
// the shutdown sequence can be exercised on their own.

#include <chrono>
#include <cstdint>
#include <string_view>

namespace qor {

class GameLayer {
 public:
  virtual ~GameLayer() = default;

  // Start-up: world state, client message table, maps, stream tables.
  virtual void InitializeGameState() = 0;

  // Main-loop steps, in the order the loop calls them.
  virtual void ProcessIncomingPackets() = 0;
  virtual std::uint16_t CountLivePlayers() = 0;
  virtual void SendPlayerListChanges() = 0;
  virtual void PulseJoins() = 0;  // join snapshots of waiting players
  virtual void UpdateWorld() = 0;  // streaming, then expiry of pending procedure calls
  virtual void FlushOutgoing() = 0;

  // Between iterations of an idle loop: sleeps until packets arrive, the
  // deadline passes or `alsoReadable` (when 0 or more) can be read, and
  // returns true. False, at once, when arrivals cannot be waited for; the
  // loop then keeps its 1 ms pace.
  virtual bool WaitForPackets(std::chrono::steady_clock::time_point /*deadline*/, int /*alsoReadable*/) {
    return false;
  }

  // Counts the loop timing report prints beside the iteration times.
  struct NetworkCounters {
    std::uint64_t syncPasses = 0;   // network sync thread passes
    std::uint64_t joinedFences = 0;  // flushes that found every ring fence open
    std::uint64_t staleSends = 0;    // unreliable sends dropped after waiting past their time-out
    std::uint64_t relaysShed = 0;    // sync packets not relayed while the transport lagged
    // The game socket's datagrams and bytes each way, the system calls that
    // moved them and the acknowledgements among them.
    std::uint64_t datagramsIn = 0, bytesIn = 0, receiveCalls = 0, acknowledgementsIn = 0;
    std::uint64_t datagramsOut = 0, bytesOut = 0, sendCalls = 0, acknowledgementsOut = 0;
  };
  virtual NetworkCounters Counters() { return {}; }

  // From here on the server accepts connections.
  virtual void StartNetwork() = 0;

  // Shutdown: one chat message to every player; the network closes last.
  virtual void BroadcastChat(std::string_view text) = 0;
  virtual void ShutdownNetwork() = 0;
};

}  // namespace qor
