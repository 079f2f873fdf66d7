/*
 * Recycles bit streams whose memory, handle bookkeeping included, sits in one Slot. Acquire pops a
 * slot from idle_ or makes one, and ties the returned shared_ptr to it through both the GiveBack
 * deleter and SlotAllocator. When the last handle goes, GiveBack renews the stream; later the
 * allocator's deallocate passes the slot to Return, which keeps or deletes it. The slot points
 * back at its pool, so the pool must outlive the handles. lock_ guards idle_ and limit_.
 */
#include "raknet/StreamPool.h"

#include <cstring>
#include <mutex>
#include <new>

#include "raknet/RakMemoryOverride.h"

namespace RakNet {

namespace {
// Room for the shared handle's control block (pointer, deleter, allocator and
// two counts in every standard library we build with).
constexpr std::size_t kControlBlockBytes = 64;
constexpr BitSize_t kInlineBits = BitStream::kInlineBytes * 8;
}  // namespace

struct StreamPool::Slot {
  explicit Slot(StreamPool* pool) : owner(pool) {}
  BitStream stream;
  StreamPool* owner;
  std::uint8_t* lent = nullptr;
  alignas(std::max_align_t) unsigned char control[kControlBlockBytes];
};

// Runs when the last handle goes: the stream is made fresh again. The slot
// itself returns to the free list only when the control block is released
// (SlotAllocator::deallocate), the last thing the handle does with it.
struct StreamPool::GiveBack {
  Slot* slot;
  void operator()(BitStream* stream) const noexcept {
    std::uint8_t* lent = slot->lent;
    // An untouched stream that still sits on its inline bytes needs only its read position put
    // back, which spares the rebuild.
    if (lent == nullptr && stream->GetNumberOfBitsUsed() == 0 && stream->GetNumberOfBitsAllocated() == kInlineBits &&
        stream->GetData() == stream->InlineBufferPtr()) {
      stream->ResetReadPointer();
    } else if (lent == nullptr && stream->HasOwnHeapBlock() &&
               stream->GetNumberOfBitsAllocated() <= slot->owner->keptBlockBytes_ * 8) {
      stream->Reset();
    } else {
      std::destroy_at(stream);  // frees an owned heap block, never the lent bytes
      std::construct_at(stream);
    }
    // A stream with lent bytes has been rebuilt above by now; freeing them earlier would leave it
    // pointing at released memory.
    if (lent != nullptr) {
      slot->lent = nullptr;
      rakFree_Ex(lent, "", __LINE__);
    }
  }
};

template <class T>
struct StreamPool::SlotAllocator {
  using value_type = T;
  Slot* slot;
  explicit SlotAllocator(Slot* s) : slot(s) {}
  template <class U>
  SlotAllocator(const SlotAllocator<U>& other) : slot(other.slot) {}
  // shared_ptr rebinds this allocator to its control block type and asks for one object, which
  // gets the slot's own bytes; the asserts stop the build if that block outgrows them.
  T* allocate(std::size_t n) {
    static_assert(sizeof(T) <= kControlBlockBytes, "control block does not fit the slot");
    static_assert(alignof(T) <= alignof(std::max_align_t));
    if (n != 1) throw std::bad_alloc();
    return reinterpret_cast<T*>(slot->control);
  }
  void deallocate(T*, std::size_t) noexcept { slot->owner->Return(slot); }
  template <class U>
  bool operator==(const SlotAllocator<U>& other) const {
    return slot == other.slot;
  }
};

StreamPool::~StreamPool() {
  for (Slot* slot : idle_) delete slot;
}

StreamPool::Slot* StreamPool::NewSlot() { return new Slot(this); }

void StreamPool::Reserve(std::size_t count, std::size_t limit) {
  std::lock_guard guard(lock_);
  limit_ = limit;
  idle_.reserve(count);
  while (idle_.size() < count) idle_.push_back(NewSlot());
}

std::shared_ptr<BitStream> StreamPool::Acquire() {
  Slot* slot = nullptr;
  if (lock_.try_lock()) {
    if (!idle_.empty()) {
      slot = idle_.back();
      idle_.pop_back();
    }
    lock_.unlock();
  }
  if (slot == nullptr) slot = NewSlot();
  return std::shared_ptr<BitStream>(&slot->stream, GiveBack{slot}, SlotAllocator<BitStream>(slot));
}

void StreamPool::Return(Slot* slot) {
  {
    std::lock_guard guard(lock_);
    if (idle_.size() < limit_) {
      idle_.push_back(slot);
      return;
    }
  }
  // Deleted after the guard's scope has ended, so no other thread spins while the heap works.
  delete slot;
}

void StreamPool::ReleaseIdle() {
  std::vector<Slot*> idle;
  {
    std::lock_guard guard(lock_);
    idle.swap(idle_);
  }
  for (Slot* slot : idle) delete slot;
}

std::size_t StreamPool::IdleCount() const {
  std::lock_guard guard(lock_);
  return idle_.size();
}

void StreamPool::Lend(const std::shared_ptr<BitStream>& stream, std::uint8_t* payload,
                      std::uint32_t length) {
  // get_deleter gives null for a handle that Acquire did not make, and that selects the copying
  // path below.
  if (const GiveBack* back = std::get_deleter<GiveBack>(stream)) {
    // Lending again frees the earlier payload, unless it is the same pointer, which is about to be
    // read.
    if (back->slot->lent != nullptr && back->slot->lent != payload) rakFree_Ex(back->slot->lent, "", __LINE__);
    back->slot->lent = payload;
    stream->BitStreamFromData(payload, length * 8, length, false);
    return;
  }
  stream->BitStreamFromData(payload, length * 8, length, true);
  rakFree_Ex(payload, "", __LINE__);
}

}  // namespace RakNet
