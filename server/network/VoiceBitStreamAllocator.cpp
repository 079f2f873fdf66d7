/*
 * Lends bit streams from a last-in, first-out list, with a shared pointer whose deleter resets
 * each stream and puts it back, or frees it when the list is full.
 */
#include "server/network/VoiceBitStreamAllocator.h"

#include <mutex>

namespace qor {

VoiceBitStreamAllocator::~VoiceBitStreamAllocator() {
  for (RakNet::BitStream* stream : idle_) delete stream;
}

std::shared_ptr<RakNet::BitStream> VoiceBitStreamAllocator::AllocateBitStream() {
  RakNet::BitStream* stream = nullptr;
  if (lock_.TryLock()) {
    if (!idle_.empty()) {
      stream = idle_.back();
      idle_.pop_back();
    }
    lock_.Unlock();
  }
  if (stream == nullptr) stream = new RakNet::BitStream();
  // The deleter keeps a pointer to this pool, so the pool must outlive the streams it lends.
  return std::shared_ptr<RakNet::BitStream>(stream, [this](RakNet::BitStream* s) { GiveBack(s); });
}

void VoiceBitStreamAllocator::GiveBack(RakNet::BitStream* stream) {
  stream->Reset();
  {
    std::lock_guard guard(lock_);
    if (idle_.size() < kMaxIdle) {
      idle_.push_back(stream);
      return;
    }
  }
  delete stream;
}

std::size_t VoiceBitStreamAllocator::IdleCount() {
  std::lock_guard guard(lock_);
  return idle_.size();
}

}  // namespace qor
