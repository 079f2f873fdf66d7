#pragma once
// The player pool's group messages, and the two client-event senders that
// bypass the send queues for callers on other threads (the C# natives).

#include <cstdint>
#include <span>
#include <vector>

#include "server/Pool.h"
#include "server/world/Player.h"
#include "zavo/IPlayerPool.h"

namespace RakNet {
class RakPeer;
}

namespace qor {

class PlayerPool final : public Pool<zavo::IPlayer, zavo::IPlayerPool, Player> {
 public:
  // `maxPlayers` bounds every recipient list.
  explicit PlayerPool(std::uint16_t maxPlayers);

  void Broadcast(const std::string& text) override;
  void BroadcastInRange(const std::string& text, const _vector3<float>& position, float range,
                        std::uint32_t dimension) override;
  void BroadcastInDimension(const std::string& text, std::uint32_t dimension) override;
  void Call(const std::string& eventName, const zavo::arg_t* args, int count) override;
  void CallInRange(const _vector3<float>& position, float range, std::uint32_t dimension,
                   const std::string& eventName, const zavo::arg_t* args, int count) override;
  void CallInDimension(std::uint32_t dimension, const std::string& eventName, const zavo::arg_t* args,
                       int count) override;
  void CallFor(const std::vector<zavo::IPlayer*>& players, const std::string& eventName, bool reliable,
               const zavo::arg_t* args, int count) override;
  void CallHash(std::uint64_t eventHash, const zavo::arg_t* args, int count) override;
  void CallHashInRange(const _vector3<float>& position, float range, std::uint32_t dimension,
                       std::uint64_t eventHash, const zavo::arg_t* args, int count) override;
  void CallHashInDimension(std::uint32_t dimension, std::uint64_t eventHash, const zavo::arg_t* args,
                           int count) override;
  void CallHashFor(const std::vector<zavo::IPlayer*>& players, std::uint64_t eventHash, bool reliable,
                   const zavo::arg_t* args, int count) override;
  void Invoke(std::uint64_t nativeHash, const zavo::arg_t* args, int count) override;
  void InvokeInRange(const _vector3<float>& position, float range, std::uint32_t dimension,
                     std::uint64_t nativeHash, const zavo::arg_t* args, int count) override;
  void InvokeInDimension(std::uint32_t dimension, std::uint64_t nativeHash, const zavo::arg_t* args,
                         int count) override;
  void InvokeFor(const std::vector<zavo::IPlayer*>& players, std::uint64_t nativeHash, const zavo::arg_t* args,
                 int count) override;

  // The ids of a group, in the scratch list the next selection reuses; at
  // most maxPlayers of them (a longer list is cut there).
  std::span<const std::uint16_t> SelectInRange(const _vector3<float>& position, float range,
                                               std::uint32_t dimension);
  std::span<const std::uint16_t> SelectInDimension(std::uint32_t dimension);
  std::span<const std::uint16_t> SelectList(const std::vector<zavo::IPlayer*>& players);

 private:
  std::vector<std::uint16_t> scratch_;
};

// The process-wide player pool, created on first use (bounded by the
// configured maxplayers).
PlayerPool& GetPlayerPoolObject();
zavo::IPlayerPool& GetPlayerPool();

// The transport peer of the direct senders below for callers that hold none
// (the thread-safe natives of C# scripts): set by the network once its peer
// runs and cleared before the peer goes; null until then. Any thread.
void SetDirectSendPeer(RakNet::RakPeer* peer) noexcept;
RakNet::RakPeer* GetDirectSendPeer() noexcept;

// Message 35 for every connected system, or for the connection in slot
// `playerId`, handed straight to the transport (MEDIUM_PRIORITY, RELIABLE,
// channel 0): safe on any thread.
void TriggerClientEventForAll(RakNet::RakPeer& peer, std::uint64_t eventHash, const zavo::arg_t* args, int count);
void TriggerClientEventForPlayer(RakNet::RakPeer& peer, std::uint64_t eventHash, std::uint16_t playerId,
                                 const zavo::arg_t* args, int count);

}  // namespace qor
