#pragma once
// Pool of bit streams handed out under shared handles. The handle's deleter
// rebuilds a used stream and the handle's control block lives inside the
// pooled slot, so taking and giving back a stream allocates nothing once the
// pool is filled. The free list is last-in first-out and guarded by a spin
// lock that a taker only tries once: under contention it makes a new stream
// rather than wait. The transport's own sends take their streams from one,
// and the game's send queues from theirs.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "raknet/BitStream.h"
#include "raknet/SpinLock.h"

namespace RakNet {

class StreamPool {
 public:
  // A returned stream that grew onto a heap block of at most keptBlockBytes
  // keeps it (emptied) for its next user; every other used stream is rebuilt
  // with only its inline room.
  explicit StreamPool(std::size_t keptBlockBytes = 0) : keptBlockBytes_(keptBlockBytes) {}
  StreamPool(const StreamPool&) = delete;
  StreamPool& operator=(const StreamPool&) = delete;
  // Frees the idle streams. Streams still handed out must be gone by then.
  ~StreamPool();

  // Fills the pool with `count` idle streams and keeps at most `limit` idle.
  // Throws std::bad_alloc when the heap runs out.
  void Reserve(std::size_t count, std::size_t limit);

  // A cleared stream whose last handle gives it back to this pool.
  std::shared_ptr<BitStream> Acquire();

  std::size_t IdleCount() const;

  // Frees the idle streams (a peer that shuts down keeps no memory for them).
  void ReleaseIdle();

  // Makes a pooled stream read `length` bytes of `payload` in place; the
  // payload is released through rakFree_Ex when the stream comes back. A
  // stream of no pool gets a copy instead and the payload is released at once.
  static void Lend(const std::shared_ptr<BitStream>& stream, std::uint8_t* payload, std::uint32_t length);

 private:
  struct Slot;
  struct GiveBack;
  template <class T>
  struct SlotAllocator;

  Slot* NewSlot();
  void Return(Slot* slot);

  std::vector<Slot*> idle_;
  mutable SpinLock lock_;
  std::size_t limit_ = 8192;
  std::size_t keptBlockBytes_;
};

}  // namespace RakNet
