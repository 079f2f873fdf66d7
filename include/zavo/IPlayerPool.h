#pragma once
// The player pool: the common pool operations, then messages to many players
// at once, each encoded once and sent through one record. Chat lines, client
// events and native invocations go to every player, to the players within a
// range (a seated player counts at his vehicle's position), to those of one
// dimension, or to a list of players (null entries skipped, repeats kept).
//
// Event names are hashed (XXH64, seed 0); the Hash forms take the hash. Chat
// texts longer than 65535 bytes are cut there, on a UTF-8 boundary.
//
// The declaration order is the slot order of the plug-in ABI: never reorder,
// insert or remove an operation. Main thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "zavo/Arguments.h"
#include "zavo/IPool.h"

namespace zavo {

class IPlayerPool : public IPool<IPlayer> {
 public:
  virtual void Broadcast(const std::string& text) = 0;
  virtual void BroadcastInRange(const std::string& text, const _vector3<float>& position, float range,
                                std::uint32_t dimension) = 0;
  virtual void BroadcastInDimension(const std::string& text, std::uint32_t dimension) = 0;

  virtual void Call(const std::string& eventName, const arg_t* args, int count) = 0;
  virtual void CallInRange(const _vector3<float>& position, float range, std::uint32_t dimension,
                           const std::string& eventName, const arg_t* args, int count) = 0;
  virtual void CallInDimension(std::uint32_t dimension, const std::string& eventName, const arg_t* args,
                               int count) = 0;
  virtual void CallFor(const std::vector<IPlayer*>& players, const std::string& eventName, bool reliable,
                       const arg_t* args, int count) = 0;
  virtual void CallHash(std::uint64_t eventHash, const arg_t* args, int count) = 0;
  virtual void CallHashInRange(const _vector3<float>& position, float range, std::uint32_t dimension,
                               std::uint64_t eventHash, const arg_t* args, int count) = 0;
  virtual void CallHashInDimension(std::uint32_t dimension, std::uint64_t eventHash, const arg_t* args,
                                   int count) = 0;
  virtual void CallHashFor(const std::vector<IPlayer*>& players, std::uint64_t eventHash, bool reliable,
                           const arg_t* args, int count) = 0;

  virtual void Invoke(std::uint64_t nativeHash, const arg_t* args, int count) = 0;
  virtual void InvokeInRange(const _vector3<float>& position, float range, std::uint32_t dimension,
                             std::uint64_t nativeHash, const arg_t* args, int count) = 0;
  virtual void InvokeInDimension(std::uint32_t dimension, std::uint64_t nativeHash, const arg_t* args,
                                 int count) = 0;
  virtual void InvokeFor(const std::vector<IPlayer*>& players, std::uint64_t nativeHash, const arg_t* args,
                         int count) = 0;

 protected:
  ~IPlayerPool() = default;
};

}  // namespace zavo
