#pragma once
// A small pool of bit streams for the high-rate relays (voice, and the sync
// cache's batch messages, each with its own instance): a stream handed out
// comes back to its pool when its last holder drops it. Taking never waits
// (a busy or empty pool makes a new stream); giving back does, briefly. At
// most 1024 idle streams are kept.

#include <cstddef>
#include <memory>
#include <vector>

#include "raknet/BitStream.h"
#include "server/network/SpinLock.h"

namespace qor {

class VoiceBitStreamAllocator {
 public:
  static constexpr std::size_t kMaxIdle = 1024;

  VoiceBitStreamAllocator() = default;
  VoiceBitStreamAllocator(const VoiceBitStreamAllocator&) = delete;
  VoiceBitStreamAllocator& operator=(const VoiceBitStreamAllocator&) = delete;
  // Pools live until the process ends; streams still out must be back first.
  ~VoiceBitStreamAllocator();

  std::shared_ptr<RakNet::BitStream> AllocateBitStream();

  std::size_t IdleCount();

 private:
  void GiveBack(RakNet::BitStream* stream);

  server::SpinLock lock_;
  std::vector<RakNet::BitStream*> idle_;
};

}  // namespace qor
